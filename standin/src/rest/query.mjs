// Parsing of PostgREST query strings: select lists, filters (with or/and trees), order, paging.

import { pgError } from './errors.mjs';

const reservedKeys = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns']);
const operators = new Set([
  'eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'like', 'ilike', 'match', 'imatch', 'is', 'in', 'cs', 'cd', 'ov',
]);

function parseError(message, details = null) {
  return pgError(400, 'PGRST100', message, details);
}

// Splits at top-level commas, respecting parentheses and double quotes.
function splitTopLevel(textValue) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let current = '';
  for (let i = 0; i < textValue.length; i++) {
    const ch = textValue[i];
    if (quoted) {
      if (ch === '\\' && i + 1 < textValue.length) {
        current += ch + textValue[++i];
        continue;
      }
      if (ch === '"') quoted = false;
      current += ch;
      continue;
    }
    if (ch === '"') quoted = true;
    else if (ch === '(') depth++;
    else if (ch === ')') depth--;
    if (depth < 0) throw parseError(`"failed to parse" (${textValue})`, 'unexpected ")"');
    if (ch === ',' && depth === 0) {
      parts.push(current);
      current = '';
    } else current += ch;
  }
  if (depth !== 0 || quoted) throw parseError(`"failed to parse" (${textValue})`, 'unbalanced parentheses or quotes');
  parts.push(current);
  return parts;
}

function unquote(value) {
  if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
    return value.slice(1, -1).replace(/\\(.)/g, '$1');
  }
  return value;
}

// Select list -> [{ kind: 'star' } | { kind: 'column', name, alias } | { kind: 'embed', relation, alias, hint, inner, items }]
export function parseSelect(selectText) {
  const source = (selectText ?? '*').replace(/\s+(?=(?:[^"]*"[^"]*")*[^"]*$)/g, '');
  if (source === '') return [{ kind: 'star' }];
  return splitTopLevel(source).map((item) => parseSelectItem(item, source));
}

function parseSelectItem(item, source) {
  if (item === '') throw parseError(`"failed to parse select parameter (${source})"`, 'empty select item');
  if (item === '*') return { kind: 'star' };
  const open = item.indexOf('(');
  if (open >= 0) {
    if (!item.endsWith(')')) throw parseError(`"failed to parse select parameter (${source})"`);
    const head = item.slice(0, open);
    const inner = item.slice(open + 1, -1);
    const { name, alias } = splitAlias(head.replace(/^\.\.\./, ''));
    const [relation, ...hints] = name.split('!');
    const embed = { kind: 'embed', relation, alias: alias ?? relation, hint: null, inner: false, items: null };
    for (const hint of hints) {
      if (hint === 'inner') embed.inner = true;
      else if (hint === 'left') embed.inner = false;
      else embed.hint = hint;
    }
    embed.items = inner === '' ? [{ kind: 'star' }] : splitTopLevel(inner).map((sub) => parseSelectItem(sub, source));
    return embed;
  }
  const { name, alias } = splitAlias(item);
  const [column, cast] = name.split('::');
  if (column.includes('->')) throw parseError(`"failed to parse select parameter (${source})"`, 'JSON paths are not supported');
  return { kind: 'column', name: unquote(column), alias: alias ?? unquote(column), cast: cast ?? null };
}

function splitAlias(item) {
  const colon = item.search(/:(?!:)/);
  if (colon > 0 && item[colon - 1] !== ':') {
    return { alias: item.slice(0, colon), name: item.slice(colon + 1) };
  }
  return { alias: null, name: item };
}

// "op.value" or "not.op.value" -> { negate, op, value }
export function parseOperation(column, expression) {
  let rest = expression;
  let negate = false;
  if (rest.startsWith('not.')) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf('.');
  const op = dot < 0 ? rest : rest.slice(0, dot);
  let value = dot < 0 ? '' : rest.slice(dot + 1);
  // Full-text operators carry a language: fts(english).x; not supported here.
  if (!operators.has(op) || dot < 0) {
    throw parseError(`"failed to parse filter (${expression})" (line 1, column 1)`, `unexpected "${op}" for "${column}"`);
  }
  if (op === 'in') {
    if (!value.startsWith('(') || !value.endsWith(')')) throw parseError(`"failed to parse filter (${expression})"`);
    const inner = value.slice(1, -1);
    value = inner === '' ? [] : splitTopLevel(inner).map(unquote);
  } else if (op === 'cs' || op === 'cd' || op === 'ov') {
    const braces = value.startsWith('{') && value.endsWith('}');
    const parens = value.startsWith('(') && value.endsWith(')');
    if (!braces && !parens) throw parseError(`"failed to parse filter (${expression})"`);
    const inner = value.slice(1, -1);
    value = inner === '' ? [] : splitTopLevel(inner).map(unquote);
  } else if (op === 'is') {
    const lowered = value.toLowerCase();
    if (!['null', 'true', 'false', 'unknown', 'not_null'].includes(lowered)) {
      throw parseError(`"failed to parse filter (${expression})"`, `unexpected "${value}" expecting null, true, false or unknown`);
    }
    value = lowered;
  } else {
    value = unquote(value);
  }
  return { kind: 'op', column, negate, op, value };
}

// Logic tree of or=(...)/and=(...): { kind: 'and'|'or', negate, items }
export function parseLogic(kind, negate, expression) {
  if (!expression.startsWith('(') || !expression.endsWith(')')) {
    throw parseError(`"failed to parse logic tree (${expression})"`);
  }
  const items = splitTopLevel(expression.slice(1, -1)).map((term) => {
    const logic = /^(not\.)?(and|or)(\(.*\))$/.exec(term);
    if (logic) return parseLogic(logic[2], Boolean(logic[1]), logic[3]);
    const dot = term.indexOf('.');
    if (dot <= 0) throw parseError(`"failed to parse logic tree (${expression})"`);
    return parseOperation(term.slice(0, dot), term.slice(dot + 1));
  });
  return { kind, negate, items };
}

function parseOrder(orderText) {
  return splitTopLevel(orderText).map((term) => {
    const [column, ...modifiers] = term.split('.');
    const spec = { column, ascending: true, nullsFirst: null };
    for (const modifier of modifiers) {
      if (modifier === 'asc') spec.ascending = true;
      else if (modifier === 'desc') spec.ascending = false;
      else if (modifier === 'nullsfirst') spec.nullsFirst = true;
      else if (modifier === 'nullslast') spec.nullsFirst = false;
      else throw parseError(`"failed to parse order (${orderText})"`, `unexpected "${modifier}"`);
    }
    if (spec.nullsFirst === null) spec.nullsFirst = !spec.ascending;
    return spec;
  });
}

function parseCount(value, key) {
  if (!/^\d+$/.test(value)) throw parseError(`"failed to parse ${key} parameter (${value})"`);
  return Number(value);
}

// Request query -> { select, filters, order, limit, offset, onConflict, columns, embedded: Map(path -> {...}) }
// `embedded` holds the parameters aimed at embedded relations ("case_photos.order=...").
export function parseQuery(params) {
  const root = emptyScope();
  const result = { root, onConflict: null, columns: null };
  for (const [key, value] of params) {
    if (key === 'on_conflict') {
      result.onConflict = value.split(',').map((c) => unquote(c.trim()));
      continue;
    }
    if (key === 'columns') {
      result.columns = splitTopLevel(value).map((c) => unquote(c.trim()));
      continue;
    }
    if (key === 'select') {
      root.select = parseSelect(value);
      continue;
    }
    const segments = key.split('.');
    const last = segments.pop();
    const negatedLogic = (last === 'or' || last === 'and') && segments.at(-1) === 'not';
    if (negatedLogic) segments.pop();
    const scope = scopeFor(result, segments);
    if (last === 'order') scope.order = parseOrder(value);
    else if (last === 'limit') scope.limit = parseCount(value, 'limit');
    else if (last === 'offset') scope.offset = parseCount(value, 'offset');
    else if (last === 'or' || last === 'and') scope.filters.push(parseLogic(last, negatedLogic, value));
    else if (!reservedKeys.has(last)) scope.filters.push(parseOperation(unquote(last), value));
  }
  return result;
}

function emptyScope() {
  return { select: null, filters: [], order: null, limit: null, offset: null, children: new Map() };
}

function scopeFor(result, path) {
  let scope = result.root;
  for (const name of path) {
    if (!scope.children.has(name)) scope.children.set(name, emptyScope());
    scope = scope.children.get(name);
  }
  return scope;
}
