// Evaluation of filter trees on rows, with SQL's three-valued logic (null = unknown).

import { pgError } from './errors.mjs';
import { coerceLiteral, compareValues, sameValue } from './values.mjs';

function likePattern(pattern, flags) {
  let source = '';
  for (const ch of pattern) {
    if (ch === '%' || ch === '*') source += '.*';
    else if (ch === '_') source += '.';
    else source += ch.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`, `s${flags}`);
}

function columnType(table, def, column) {
  const columnDef = def.columns[column];
  if (!columnDef) throw pgError(400, '42703', `column ${table}.${column} does not exist`);
  return columnDef.type;
}

function arrayLiteral(type, values) {
  return type === 'text[]' ? values : values.map((v) => coerceLiteral(type, v));
}

// Compiles one operation into a row predicate answering true, false or null.
function compileOperation(table, def, node) {
  const type = columnType(table, def, node.column);
  const { op, value } = node;
  let test;
  if (op === 'is') {
    test = (v) => {
      if (value === 'null') return v === null;
      if (value === 'not_null') return v !== null;
      if (value === 'unknown') return v === null;
      return v === (value === 'true');
    };
    return (row) => test(row[node.column] ?? null);
  }
  if (op === 'in') {
    const list = value.map((v) => coerceLiteral(type, v));
    test = (v) => (list.some((item) => sameValue(type, v, item)) ? true : list.length === 0 ? false : null);
  } else if (op === 'cs' || op === 'cd' || op === 'ov') {
    const list = arrayLiteral(type, value);
    test = (v) => {
      const items = Array.isArray(v) ? v : [];
      if (op === 'cs') return list.every((x) => items.includes(x));
      if (op === 'cd') return items.every((x) => list.includes(x));
      return items.some((x) => list.includes(x));
    };
  } else if (op === 'like' || op === 'ilike') {
    const regex = likePattern(value, op === 'ilike' ? 'i' : '');
    test = (v) => regex.test(String(v));
  } else if (op === 'match' || op === 'imatch') {
    const regex = new RegExp(value, op === 'imatch' ? 'i' : '');
    test = (v) => regex.test(String(v));
  } else {
    const literal = coerceLiteral(type, value);
    const compare = (v) => (type === 'timestamptz' ? Date.parse(v) - Date.parse(literal) : compareValues(v, literal));
    test = {
      eq: (v) => sameValue(type, v, literal),
      neq: (v) => !sameValue(type, v, literal),
      gt: (v) => compare(v) > 0,
      gte: (v) => compare(v) >= 0,
      lt: (v) => compare(v) < 0,
      lte: (v) => compare(v) <= 0,
    }[op];
  }
  return (row) => {
    const v = row[node.column] ?? null;
    return v === null ? null : test(v);
  };
}

function negate(result) {
  return result === null ? null : !result;
}

export function compileFilter(table, def, node) {
  if (node.kind === 'op') {
    const predicate = compileOperation(table, def, node);
    return node.negate ? (row) => negate(predicate(row)) : predicate;
  }
  const parts = node.items.map((item) => compileFilter(table, def, item));
  const combined =
    node.kind === 'and'
      ? (row) => {
          let unknown = false;
          for (const part of parts) {
            const r = part(row);
            if (r === false) return false;
            if (r === null) unknown = true;
          }
          return unknown ? null : true;
        }
      : (row) => {
          let unknown = false;
          for (const part of parts) {
            const r = part(row);
            if (r === true) return true;
            if (r === null) unknown = true;
          }
          return unknown ? null : false;
        };
  return node.negate ? (row) => negate(combined(row)) : combined;
}

// All filters of a scope joined by AND; a row passes only when the result is true.
export function compileFilters(table, def, filters) {
  const parts = filters.map((f) => compileFilter(table, def, f));
  return (row) => parts.every((part) => part(row) === true);
}

export function compileOrder(table, def, order) {
  const types = order.map((spec) => columnType(table, def, spec.column));
  return (a, b) => {
    for (const [index, spec] of order.entries()) {
      const x = a[spec.column] ?? null;
      const y = b[spec.column] ?? null;
      if (x === null && y === null) continue;
      if (x === null) return spec.nullsFirst ? -1 : 1;
      if (y === null) return spec.nullsFirst ? 1 : -1;
      const diff = types[index] === 'timestamptz' ? Date.parse(x) - Date.parse(y) : compareValues(x, y);
      if (diff !== 0) return spec.ascending ? diff : -diff;
    }
    return 0;
  };
}
