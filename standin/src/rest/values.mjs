// Column values as PostgreSQL would hold them: coercion of written and filter values, comparison.

import { pgError } from './errors.mjs';

const uuidPattern = /^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$/i;
const datePattern = /^\d{4}-\d{2}-\d{2}$/;
const typeNames = {
  uuid: 'uuid',
  integer: 'integer',
  bigint: 'bigint',
  numeric: 'numeric',
  boolean: 'boolean',
  date: 'date',
  timestamptz: 'timestamp with time zone',
};

function invalid(type, value) {
  return pgError(400, '22P02', `invalid input syntax for type ${typeNames[type] ?? type}: "${value}"`);
}

function toNumber(type, value) {
  if (typeof value === 'number') {
    if ((type === 'integer' || type === 'bigint') && !Number.isInteger(value)) throw invalid(type, value);
    return value;
  }
  const textValue = String(value).trim();
  const pattern = type === 'numeric' ? /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/ : /^[+-]?\d+$/;
  if (!pattern.test(textValue)) throw invalid(type, value);
  return Number(textValue);
}

function toBoolean(value) {
  if (typeof value === 'boolean') return value;
  const lowered = String(value).trim().toLowerCase();
  if (['t', 'true', 'yes', 'on', '1', 'y'].includes(lowered)) return true;
  if (['f', 'false', 'no', 'off', '0', 'n'].includes(lowered)) return false;
  throw invalid('boolean', value);
}

function toTimestamp(value) {
  const textValue = typeof value === 'number' ? '' : String(value).trim();
  const parsed = new Date(textValue === '' ? NaN : textValue);
  if (Number.isNaN(parsed.getTime())) throw invalid('timestamptz', value);
  // Microseconds survive as written; Date keeps milliseconds only.
  const fraction = /T\d{2}:\d{2}:\d{2}\.(\d+)/.exec(textValue)?.[1] ?? '';
  return formatTimestamp(parsed, fraction.slice(0, 6));
}

// Timestamps as PostgreSQL writes them in UTC: "2024-05-12T10:11:12.12+00:00", the fraction to
// microseconds without trailing zeros, none when zero.
export function formatTimestamp(when, fractionDigits = String(when.getUTCMilliseconds()).padStart(3, '0')) {
  const fraction = fractionDigits.replace(/0+$/, '');
  return `${when.toISOString().slice(0, 19)}${fraction ? `.${fraction}` : ''}+00:00`;
}

// A value written into a column (insert, update, or a JSON argument).
export function coerceWrite(type, value) {
  if (value === null || value === undefined) return null;
  switch (type) {
    case 'uuid':
      if (typeof value !== 'string' || !uuidPattern.test(value)) throw invalid(type, value);
      return value.toLowerCase();
    case 'integer':
    case 'bigint':
    case 'numeric':
      return toNumber(type, value);
    case 'boolean':
      return toBoolean(value);
    case 'date': {
      const textValue = String(value);
      const parsed = new Date(`${textValue}T00:00:00Z`);
      if (!datePattern.test(textValue) || Number.isNaN(parsed.getTime()) || parsed.toISOString().slice(0, 10) !== textValue) {
        throw pgError(400, datePattern.test(textValue) ? '22008' : '22007', `${datePattern.test(textValue) ? 'date/time field value out of range' : 'invalid input syntax for type date'}: "${value}"`);
      }
      return textValue;
    }
    case 'timestamptz':
      return toTimestamp(value);
    case 'text[]':
      if (!Array.isArray(value)) throw pgError(400, '22P02', `malformed array literal: "${JSON.stringify(value)}"`);
      return value.map((element) => (element === null ? null : String(element)));
    case 'jsonb':
      return structuredClone(value);
    default:
      return typeof value === 'string' ? value : JSON.stringify(value);
  }
}

// A literal from the query string, compared with a column of `type`.
export function coerceLiteral(type, literal) {
  if (type === 'text[]' || type === 'jsonb') return literal;
  return coerceWrite(type, literal);
}

export function compareValues(a, b) {
  if (a === b) return 0;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  if (typeof a === 'boolean' && typeof b === 'boolean') return Number(a) - Number(b);
  const left = typeof a === 'string' ? a : JSON.stringify(a);
  const right = typeof b === 'string' ? b : JSON.stringify(b);
  return left < right ? -1 : left > right ? 1 : 0;
}

// Comparison for equality in filters; timestamps are compared as instants.
export function sameValue(type, a, b) {
  if (a === null || b === null) return false;
  if (type === 'timestamptz') return Date.parse(a) === Date.parse(b);
  return compareValues(a, b) === 0;
}
