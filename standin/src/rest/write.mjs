// Writes: insert (one or many, with merge or ignore on conflict), update and delete,
// with the column, type, foreign-key, uniqueness and row-level checks of the hosted database.
// Each answers { rows, commit }: nothing changes until commit(), so a refused answer rolls back.

import { schema } from '../schema.mjs';
import { defaultValue } from '../db.mjs';
import { canSee, checkWritable, visibleRows } from './access.mjs';
import { pgError } from './errors.mjs';
import { filteredRows, tableDef } from './read.mjs';
import { coerceWrite } from './values.mjs';

function unknownColumn(table, column) {
  return pgError(400, 'PGRST204', `Could not find the '${column}' column of '${table}' in the schema cache`);
}

function coerceColumns(table, def, source, columns) {
  const out = {};
  for (const column of columns) {
    const columnDef = def.columns[column];
    if (!columnDef) throw unknownColumn(table, column);
    out[column] = coerceWrite(columnDef.type, source[column] ?? null);
  }
  return out;
}

function uniqueSets(def) {
  return [['id'], ...(def.uniqueKeys ?? [])];
}

function constraintName(table, columns) {
  return columns.length === 1 && columns[0] === 'id' ? `${table}_pkey` : `${table}_${columns.join('_')}_key`;
}

function sameKey(a, b, columns) {
  return columns.every((c) => a[c] !== null && a[c] !== undefined && a[c] === b[c]);
}

function checkForeignKeys(db, table, def, row) {
  for (const [column, columnDef] of Object.entries(def.columns)) {
    if (!columnDef.references || row[column] === null || row[column] === undefined) continue;
    if (!db.byId(columnDef.references, row[column])) {
      throw pgError(
        409,
        '23503',
        `insert or update on table "${table}" violates foreign key constraint "${table}_${column}_fkey"`,
        `Key (${column})=(${row[column]}) is not present in table "${columnDef.references}".`,
      );
    }
  }
}

function checkUnique(db, table, def, row, except) {
  for (const columns of uniqueSets(def)) {
    const clash = db.rows(table).find((other) => other !== except && sameKey(other, row, columns));
    if (clash) {
      throw pgError(
        409,
        '23505',
        `duplicate key value violates unique constraint "${constraintName(table, columns)}"`,
        `Key (${columns.join(', ')})=(${columns.map((c) => row[c]).join(', ')}) already exists.`,
      );
    }
  }
}

function conflictTarget(table, def, onConflict) {
  const target = onConflict ?? def.upsertKey ?? ['id'];
  const matches = uniqueSets(def).some((set) => set.length === target.length && set.every((c) => target.includes(c)));
  if (!matches) {
    throw pgError(400, '42P10', 'there is no unique or exclusion constraint matching the ON CONFLICT specification');
  }
  return target;
}

// body: object or array; columns: the "columns" parameter; resolution: 'merge' | 'ignore' | null.
export function insertRows(ctx, table, body, { columns, onConflict, resolution, missingDefault }) {
  const def = tableDef(table);
  const list = Array.isArray(body) ? body : [body];
  if (list.some((item) => item === null || typeof item !== 'object' || Array.isArray(item))) {
    throw pgError(400, 'PGRST102', 'All object keys must match');
  }
  if (!columns && Array.isArray(body)) {
    const first = Object.keys(list[0] ?? {}).sort().join(',');
    if (list.some((item) => Object.keys(item).sort().join(',') !== first)) {
      throw pgError(400, 'PGRST102', 'All object keys must match');
    }
  }
  const specified = columns ?? [...new Set(list.flatMap((item) => Object.keys(item)))];
  for (const column of specified) if (!def.columns[column]) throw unknownColumn(table, column);
  const target = resolution ? conflictTarget(table, def, onConflict) : null;
  const planned = [];
  for (const item of list) {
    const given = {};
    for (const column of specified) {
      if (column in item) given[column] = item[column];
      else if (missingDefault || !Array.isArray(body)) given[column] = undefined;
      else given[column] = null;
    }
    const values = {};
    for (const [column, columnDef] of Object.entries(def.columns)) {
      const value = column in given && given[column] !== undefined ? given[column] : defaultValue(columnDef);
      values[column] = coerceWrite(columnDef.type, value);
    }
    planned.push({ values, given: Object.keys(given).filter((c) => given[c] !== undefined) });
  }
  const results = [];
  const staged = [];
  for (const { values, given } of planned) {
    const existing = target ? ctx.db.rows(table).find((row) => sameKey(row, values, target)) : undefined;
    if (existing) {
      if (resolution === 'ignore') continue;
      if (!canSee(ctx.db, table, existing, ctx.requester)) {
        throw pgError(403, '42501', `new row violates row-level security policy (USING expression) for table "${table}"`);
      }
      const merged = { ...existing };
      for (const column of given) merged[column] = values[column];
      checkWritable(ctx.db, table, merged, ctx.requester);
      checkForeignKeys(ctx.db, table, def, merged);
      checkUnique(ctx.db, table, def, merged, existing);
      staged.push({ kind: 'update', existing, row: merged });
      results.push(merged);
    } else {
      checkWritable(ctx.db, table, values, ctx.requester);
      checkForeignKeys(ctx.db, table, def, values);
      checkUnique(ctx.db, table, def, values, undefined);
      for (const other of staged) if (other.kind === 'insert') checkUniqueAgainst(table, def, values, other.row);
      staged.push({ kind: 'insert', row: values });
      results.push(values);
    }
  }
  // All rows passed their checks: they are applied together, as one statement would be.
  const commit = () => {
    for (const step of staged) {
      if (step.kind === 'insert') ctx.db.add(table, step.row);
      else ctx.db.replace(table, step.existing, step.row);
    }
  };
  return { rows: results, commit };
}

function checkUniqueAgainst(table, def, row, other) {
  for (const columns of uniqueSets(def)) {
    if (sameKey(other, row, columns)) {
      throw pgError(
        409,
        '21000',
        'ON CONFLICT DO UPDATE command cannot affect row a second time',
        'Ensure that no rows proposed for insertion within the same command have duplicate constrained values.',
      );
    }
  }
}

function targetRows(ctx, table, query, verb) {
  if (query.root.filters.length === 0) {
    throw pgError(400, '21000', `${verb} requires a WHERE clause`);
  }
  const visible = visibleRows(ctx.db, table, ctx.requester);
  let rows = filteredRows(ctx, table, visible, query.root);
  if (query.root.limit !== null) rows = rows.slice(query.root.offset ?? 0, (query.root.offset ?? 0) + query.root.limit);
  return rows;
}

export function updateRows(ctx, table, body, query) {
  const def = tableDef(table);
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    throw pgError(400, 'PGRST102', 'Empty or invalid json');
  }
  const values = coerceColumns(table, def, body, Object.keys(body));
  const rows = targetRows(ctx, table, query, 'UPDATE');
  const updated = rows.map((row) => ({ old: row, row: { ...row, ...values } }));
  for (const { old, row } of updated) {
    checkWritable(ctx.db, table, row, ctx.requester);
    checkForeignKeys(ctx.db, table, def, row);
    checkUnique(ctx.db, table, def, row, old);
  }
  const commit = () => {
    for (const { old, row } of updated) ctx.db.replace(table, old, row);
  };
  return { rows: updated.map(({ row }) => row), commit };
}

// Rows that reference a deleted row: rows owned through it go with it, other references become null.
function releaseReferences(db, table, row) {
  for (const [childTable, childDef] of Object.entries(schema)) {
    for (const [column, columnDef] of Object.entries(childDef.columns)) {
      if (columnDef.references !== table) continue;
      for (const child of db.rows(childTable).filter((c) => c[column] === row.id)) {
        if (childDef.ownerVia === column) {
          releaseReferences(db, childTable, child);
          db.remove(childTable, child);
        } else {
          db.replace(childTable, child, { ...child, [column]: null });
        }
      }
    }
  }
}

export function deleteRows(ctx, table, query) {
  tableDef(table);
  const rows = targetRows(ctx, table, query, 'DELETE');
  const commit = () => {
    for (const row of rows) {
      releaseReferences(ctx.db, table, row);
      ctx.db.remove(table, row);
    }
  };
  return { rows, commit };
}
