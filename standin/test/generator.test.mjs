import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, it } from 'node:test';
import { startStandin } from '../src/index.mjs';

async function snapshot(options) {
  const standin = await startStandin({ size: 'small', today: new Date('2025-03-10T00:00:00Z'), ...options });
  try {
    return {
      accounts: standin.accounts,
      tables: structuredClone(Object.fromEntries(Object.entries(standin.tables).map(([k, rows]) => [k, rows.map(({ created_at: _c, ...r }) => r)]))),
      media: standin.media,
      objects: [...standin.objects.objects.values()],
    };
  } finally {
    await standin.close();
  }
}

describe('demo data generator', () => {
  it('makes the same data for the same seed and different data for another', async () => {
    const [a, b, c] = await Promise.all([snapshot({ seed: 7 }), snapshot({ seed: 7 }), snapshot({ seed: 8 })]);
    assert.deepEqual(a.tables, b.tables);
    assert.deepEqual(a.accounts, b.accounts);
    assert.notDeepEqual(a.tables.cases, c.tables.cases);
    assert.notEqual(a.accounts[0].password, c.accounts[0].password);
  });

  it('fills every table the application reads, with linked rows that resolve', async () => {
    const { tables, media, objects, accounts } = await snapshot({ seed: 3 });
    for (const table of Object.keys(tables).filter((t) => !['devices', 'audit_logs'].includes(t))) {
      assert.ok(tables[table].length > 0, `${table} has rows`);
    }
    const ids = (table) => new Set(tables[table].map((r) => r.id));
    const caseIds = ids('cases');
    for (const table of ['case_diagnoses', 'case_procedures', 'case_body_parts', 'case_photos', 'case_videos', 'case_adjustments']) {
      assert.ok(tables[table].every((r) => caseIds.has(r.case_id)), table);
    }
    assert.ok(tables.cases.every((c) => ids('patients').has(c.patient_id) && ids('hospitals').has(c.hospital_id)));
    assert.ok(tables.cases.every((c) => accounts.some((a) => a.userId === c.surgeon_id)));
    assert.ok(tables.case_procedures.every((l) => ids('procedures').has(l.procedure_id)));
    assert.equal(media.length, tables.case_photos.length + tables.case_videos.length);
    assert.equal(objects.length, media.length);
    for (const item of media) assert.match(item.sha256, /^[0-9a-f]{64}$/);
    const [mp4, webm] = ['video/mp4', 'video/webm'].map((mime) => objects.find((o) => o.source.file.endsWith(mime.split('/')[1])));
    assert.equal((await readFile(mp4.source.file)).subarray(4, 8).toString('latin1'), 'ftyp');
    assert.deepEqual([...(await readFile(webm.source.file)).subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    assert.ok(tables.profiles.some((p) => p.is_encrypted) && tables.profiles.some((p) => !p.is_encrypted));
    assert.ok(tables.payments.some((p) => p.is_void));
  });
});
