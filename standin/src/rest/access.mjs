// Row-level access: which rows a requester sees and which rows it may write.
// requester: { role: 'anon' } or { role: 'authenticated', userId }.

import { schema } from '../schema.mjs';
import { pgError } from './errors.mjs';

export function canSee(db, table, row, requester) {
  if (requester.role !== 'authenticated') return false;
  const def = schema[table];
  if (def.shared) return true;
  if (def.owner) return row[def.owner] === requester.userId;
  if (def.ownerVia) {
    const parentTable = def.columns[def.ownerVia].references;
    const parent = db.byId(parentTable, row[def.ownerVia]);
    return parent !== undefined && canSee(db, parentTable, parent, requester);
  }
  return false;
}

export function visibleRows(db, table, requester) {
  return db.rows(table).filter((row) => canSee(db, table, row, requester));
}

// WITH CHECK of the insert and update policies.
export function checkWritable(db, table, row, requester) {
  if (!canSee(db, table, row, requester)) {
    throw pgError(
      requester.role === 'authenticated' ? 403 : 401,
      '42501',
      `new row violates row-level security policy for table "${table}"`,
    );
  }
}
