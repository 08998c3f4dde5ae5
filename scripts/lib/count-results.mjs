// Counts test cases over the JUnit files of a folder and prints
// "N passed, N failed". Further arguments name suites whose runner exited
// non-zero: one whose cases all passed adds one failure of its own.
// Exits 1 when anything failed or nothing ran.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, ...failedSuites] = process.argv.slice(2);
const failuresBySuite = new Map();
let passed = 0;
let failed = 0;
for (const file of readdirSync(dir).filter((f) => f.endsWith('.xml'))) {
  const xml = readFileSync(join(dir, file), 'utf8');
  const cases = xml.match(/<testcase\b[\s\S]*?(?:\/>|<\/testcase>)/g) ?? [];
  let filePassed = 0;
  let fileFailed = 0;
  for (const c of cases) {
    const head = c.match(/^<testcase\b[^>]*>/)[0];
    if (/<(failure|error)\b/.test(c)) fileFailed++;
    else if (/<skipped\b/.test(c) || /status="(notrun|disabled)"/.test(head)) continue;
    else filePassed++;
  }
  console.error(`${file}: ${filePassed} passed, ${fileFailed} failed`);
  failuresBySuite.set(file.replace(/\.xml$/, ''), fileFailed);
  passed += filePassed;
  failed += fileFailed;
}
for (const suite of failedSuites) {
  if (!failuresBySuite.get(suite)) {
    console.error(`${suite}: the suite itself failed (see its output above)`);
    failed++;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
