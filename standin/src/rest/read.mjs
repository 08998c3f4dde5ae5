// Reads: filtering, ordering, paging and the select list with embedded relations.

import { foreignKeys, schema } from '../schema.mjs';
import { visibleRows } from './access.mjs';
import { pgError } from './errors.mjs';
import { compileFilters, compileOrder } from './filter.mjs';

function tableDef(table) {
  const def = schema[table];
  if (!def) {
    throw pgError(404, 'PGRST205', `Could not find the table 'public.${table}' in the schema cache`);
  }
  return def;
}

// The relation from `table` to the embedded `relation`: many-to-one through a column of `table`,
// or one-to-many through a column of the embedded table.
function resolveRelation(table, embed) {
  const target = embed.relation;
  if (!schema[target]) {
    throw pgError(
      400,
      'PGRST200',
      `Could not find a relationship between '${table}' and '${target}' in the schema cache`,
      `Searched for a foreign key relationship between '${table}' and '${target}' in the schema 'public', but no matches were found.`,
    );
  }
  // A hint names the joining column or its constraint ("cases_hospital_id_fkey").
  const hinted = (owner) => (column) => !embed.hint || embed.hint === column || embed.hint === `${owner}_${column}_fkey`;
  const toOne = foreignKeys(table, target).filter(hinted(table));
  const toMany = foreignKeys(target, table).filter(hinted(target));
  const candidates = [
    ...toOne.map((column) => ({ target, kind: 'one', column })),
    ...toMany.map((column) => ({ target, kind: 'many', column })),
  ];
  if (candidates.length === 0) {
    throw pgError(
      400,
      'PGRST200',
      `Could not find a relationship between '${table}' and '${target}' in the schema cache`,
      `Searched for a foreign key relationship between '${table}' and '${target}' in the schema 'public', but no matches were found.`,
    );
  }
  if (candidates.length > 1) {
    throw pgError(
      300,
      'PGRST201',
      `Could not embed because more than one relationship was found for '${table}' and '${target}'`,
    );
  }
  return candidates[0];
}

function pageRows(rows, scope, maxRows) {
  const offset = scope.offset ?? 0;
  let limit = scope.limit ?? Infinity;
  if (maxRows !== undefined && maxRows !== null) limit = Math.min(limit, maxRows);
  return rows.slice(offset, offset + limit);
}

// Rows of `table` that pass the scope's filters, in order, before paging.
export function filteredRows(ctx, table, rows, scope) {
  const def = tableDef(table);
  const passes = compileFilters(table, def, scope.filters);
  const result = rows.filter(passes);
  if (scope.order) result.sort(compileOrder(table, def, scope.order));
  return result;
}

// Visible rows of the relation's table whose joining column equals `key`, indexed once per request.
function relatedRows(ctx, relation, key) {
  ctx.relationIndex ??= new Map();
  const indexKey = `${relation.target}.${relation.kind === 'one' ? 'id' : relation.column}`;
  let index = ctx.relationIndex.get(indexKey);
  if (!index) {
    index = new Map();
    const column = relation.kind === 'one' ? 'id' : relation.column;
    for (const child of visibleRows(ctx.db, relation.target, ctx.requester)) {
      const value = child[column];
      if (!index.has(value)) index.set(value, []);
      index.get(value).push(child);
    }
    ctx.relationIndex.set(indexKey, index);
  }
  return key === null || key === undefined ? [] : (index.get(key) ?? []);
}

// Shapes rows through the select list; returns null for a row that an inner embed excludes.
export function project(ctx, table, row, select, scope) {
  const def = tableDef(table);
  const items = select ?? [{ kind: 'star' }];
  const embedNames = new Set(items.filter((i) => i.kind === 'embed').map((i) => i.alias));
  for (const name of scope.children.keys()) {
    if (!embedNames.has(name)) {
      throw pgError(400, 'PGRST108', `'${name}' is not an embedded resource in this request`);
    }
  }
  const out = {};
  for (const item of items) {
    if (item.kind === 'star') {
      for (const column of Object.keys(def.columns)) out[column] = row[column] ?? null;
    } else if (item.kind === 'column') {
      if (!(item.name in def.columns)) throw pgError(400, '42703', `column ${table}.${item.name} does not exist`);
      const value = row[item.name] ?? null;
      out[item.alias] = item.cast === 'text' && value !== null ? String(value) : value;
    } else {
      const relation = resolveRelation(table, item);
      const childScope = scope.children.get(item.alias) ?? { filters: [], order: null, limit: null, offset: null, children: new Map() };
      const key = relation.kind === 'one' ? row[relation.column] : row.id;
      const candidates = relatedRows(ctx, relation, key);
      const matched = filteredRows(ctx, relation.target, candidates, childScope);
      const shaped = [];
      for (const child of matched) {
        const projected = project(ctx, relation.target, child, item.items, childScope);
        if (projected !== null) shaped.push(projected);
      }
      if (relation.kind === 'one') {
        const value = shaped[0] ?? null;
        if (item.inner && value === null) return null;
        out[item.alias] = value;
      } else {
        const paged = pageRows(shaped, childScope);
        if (item.inner && paged.length === 0) return null;
        out[item.alias] = paged;
      }
    }
  }
  return out;
}

function hasInnerEmbed(items) {
  return (items ?? []).some((item) => item.kind === 'embed' && (item.inner || hasInnerEmbed(item.items)));
}

// Whole read of a top-level table: { rows (shaped), total (before paging), offset }.
export function readTable(ctx, table, query) {
  tableDef(table);
  const scope = query.root;
  const visible = visibleRows(ctx.db, table, ctx.requester);
  const filtered = filteredRows(ctx, table, visible, scope);
  const offset = scope.offset ?? 0;
  // The select list is checked even when no row comes back.
  project(ctx, table, {}, scope.select, scope);
  if (!hasInnerEmbed(scope.select)) {
    // Without inner embeds the page is known before shaping; shape only its rows.
    const page = pageRows(filtered, scope, ctx.maxRows).map((row) => project(ctx, table, row, scope.select, scope));
    return { rows: page, total: filtered.length, offset };
  }
  const shapedAll = [];
  for (const row of filtered) {
    const shaped = project(ctx, table, row, scope.select, scope);
    if (shaped !== null) shapedAll.push(shaped);
  }
  return { rows: pageRows(shapedAll, scope, ctx.maxRows), total: shapedAll.length, offset };
}

export { tableDef };
