// The same listing as the gallery's first read, done by a plain script: list the
// folder, read and parse every "case_data.json" one after another, sort by date.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export function listCases(folder) {
  const records = [];
  for (const e of readdirSync(folder, { withFileTypes: true })) {
    if (e.isFile()) continue;
    try {
      records.push(JSON.parse(readFileSync(join(folder, e.name, 'case_data.json'), 'utf8')));
    } catch {
      // not a case folder
    }
  }
  return records.sort((a, b) => (a.case_date === b.case_date ? 0 : (a.case_date ?? '') < (b.case_date ?? '') ? 1 : -1));
}

export function timeBaseline(folder) {
  const t0 = performance.now();
  const n = listCases(folder).length;
  return { cases: n, ms: performance.now() - t0 };
}
