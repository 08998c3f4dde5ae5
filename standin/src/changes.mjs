// Changes that other devices make to one account's cases between two backup
// runs, for the backup's crash tests: applied one after the other, undone all
// at once. The moved and the deleted case have dates no other case has, so
// their folder names never collide with another case's.

import { randomUUID } from 'node:crypto';

const TABLES = ['cases', 'case_photos', 'case_procedures'];
const byId = (a, b) => String(a.id).localeCompare(String(b.id));

/**
 * `steps`: the changes in order, each { name, apply() }; `deletedCaseId`: the
 * case the last step deletes; `restore()`: every row back as it was.
 */
export function backupChanges({ db }, userId) {
  const saved = Object.fromEntries(TABLES.map((table) => [table, [...db.rows(table)]]));
  const cases = db.rows('cases').filter((c) => c.surgeon_id === userId).sort(byId);
  // Rows are found afresh by id: restoring stores copies.
  const photosOf = (c) => db.rows('case_photos').filter((p) => p.case_id === c.id);
  const alone = cases.filter((c) => cases.filter((o) => o.case_date === c.case_date).length === 1);
  const withPhotos = cases.filter((c) => photosOf(c).length >= 2);
  const [reordered, shrunk] = withPhotos;
  const [moved] = alone;
  const addedId = randomUUID();
  const deleted = alone.filter((c) => ![moved, reordered, shrunk].includes(c)).at(-1);
  if (!shrunk || !deleted) throw new Error('the account has too few cases for these changes');

  const steps = [
    {
      name: 'photo rows reordered, as a tag edit stores its row anew',
      apply() {
        const [first] = photosOf(reordered);
        db.replace('case_photos', first, { ...first, tags: [...first.tags, 'edited'] });
      },
    },
    {
      name: 'a photo row added and one removed',
      apply() {
        const [first, second] = photosOf(shrunk);
        db.remove('case_photos', first);
        db.add('case_photos', { ...second, id: addedId, case_id: reordered.id });
      },
    },
    {
      name: "a case's first procedure changed",
      apply() {
        const [link] = db.rows('case_procedures').filter((l) => l.case_id === moved.id);
        const other = db.rows('procedures').find((p) => p.id !== link.procedure_id);
        db.replace('case_procedures', link, { ...link, procedure_id: other.id });
      },
    },
    {
      name: 'a case deleted',
      apply() {
        db.remove('cases', db.byId('cases', deleted.id));
      },
    },
  ];

  function restore() {
    for (const table of TABLES) {
      for (const row of [...db.rows(table)]) db.remove(table, row);
      for (const row of saved[table]) db.add(table, row);
    }
  }

  return { steps, deletedCaseId: deleted.id, restore };
}
