// In-memory tables: rows in storage order (an update moves its row to the end, as a heap does),
// with an index by id.

import { randomUUID } from 'node:crypto';
import { schema, tableNames } from './schema.mjs';
import { formatTimestamp } from './rest/values.mjs';

export function createDb() {
  const tables = Object.fromEntries(tableNames.map((name) => [name, []]));
  const indexes = Object.fromEntries(tableNames.map((name) => [name, new Map()]));

  function withDefaults(table, row) {
    const complete = {};
    for (const [column, def] of Object.entries(schema[table].columns)) {
      if (column in row) complete[column] = row[column];
      else complete[column] = defaultValue(def);
    }
    return complete;
  }

  return {
    tables,
    rows: (table) => tables[table],
    byId: (table, id) => indexes[table].get(id) ?? tables[table].find((row) => row.id === id),
    withDefaults,
    // Adds a row as stored (no checks); used by the generator and by writes that passed their checks.
    add(table, row) {
      const complete = withDefaults(table, row);
      tables[table].push(complete);
      if (complete.id !== null && complete.id !== undefined) indexes[table].set(complete.id, complete);
      return complete;
    },
    replace(table, oldRow, newRow) {
      const list = tables[table];
      list.splice(list.indexOf(oldRow), 1);
      list.push(newRow);
      if (oldRow.id !== newRow.id) indexes[table].delete(oldRow.id);
      indexes[table].set(newRow.id, newRow);
    },
    remove(table, row) {
      const list = tables[table];
      const at = list.indexOf(row);
      if (at >= 0) list.splice(at, 1);
      indexes[table].delete(row.id);
    },
  };
}

export function defaultValue(def) {
  if (def.default === 'uuid') return randomUUID();
  if (def.default === 'now') return formatTimestamp(new Date());
  return def.default === undefined ? null : structuredClone(def.default);
}
