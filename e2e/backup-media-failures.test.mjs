// How a media download that the host saves into the backup folder fails, in
// the real window: each case takes one photo's file away, breaks its object
// or its key, and runs "Sync now".
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createCipheriv, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { assertWhole, startSession, stopSession, syncNow } from './backup-support.mjs';
import { startBackend } from './lib/standin.mjs';

/** A file key wrapped with the data key: the row then opens, but not its object. */
function wrappedOtherKey(dataKey, row) {
  const cipher = createCipheriv('aes-256-gcm', dataKey, Buffer.from(row.file_key_iv, 'base64'));
  const sealed = Buffer.concat([cipher.update(randomBytes(32)), cipher.final(), cipher.getAuthTag()]);
  return sealed.toString('base64');
}

function flippedFirstBit(base64) {
  const bytes = Buffer.from(base64, 'base64');
  bytes[0] ^= 1;
  return bytes.toString('base64');
}

describe('media failures of a backup in the window', () => {
  let standin;
  let account;
  const session = {};
  before(async () => {
    standin = await startBackend({ size: 'small' });
    [account] = standin.accounts;
    await startSession(session, standin, account);
  });
  after(async () => {
    await stopSession(session);
    await standin?.close();
  });

  const photoOf = (encrypted) => {
    const cases = new Set(standin.tables.cases.filter((c) => c.surgeon_id === account.userId).map((c) => c.id));
    return standin.tables.case_photos.find((p) => cases.has(p.case_id) && p.file_path && p.is_encrypted === encrypted);
  };

  /** The photo's folder in the backup and its entry in the case's record. */
  const placeOf = (row) => {
    const { folder } = session;
    const index = JSON.parse(readFileSync(join(folder, 'case_index.json'), 'utf8'));
    const caseFolder = join(folder, index[row.case_id].folder);
    const record = JSON.parse(readFileSync(join(caseFolder, 'case_data.json'), 'utf8'));
    return { photos: join(caseFolder, 'photos'), entry: record.photos.find((e) => e.file_id === row.id) };
  };

  const objectRequests = (row, from) => standin.log.slice(from).filter((e) => e.route === `storage:${row.file_path}`).length;

  const cases = [
    {
      name: 'a missing object is a skipped entry, and the run goes on',
      encrypted: false,
      breakIt: (row) => standin.faults.set(`storage:${row.file_path}`, { status: 404 }),
      failure: null,
      requests: 1,
    },
    {
      name: 'a refused object ends the run after one try',
      encrypted: false,
      breakIt: (row) => standin.faults.set(`storage:${row.file_path}`, { status: 403 }),
      failure: (row) => `photo ${row.id}: download failed with HTTP 403`,
      requests: 1,
    },
    {
      name: 'a connection closed mid-body ends the run after one try, in words',
      encrypted: false,
      breakIt: (row) => standin.faults.set(`storage:${row.file_path}`, { reset: true }),
      failure: () => /^the connection was closed while downloading \(\d+ of \d+ bytes received\)$/,
      requests: 1,
    },
    {
      name: 'no answer at all gets a second try, which saves the photo',
      encrypted: true,
      breakIt: (row) => standin.faults.set(`storage:${row.file_path}`, { offline: true, times: 1 }),
      failure: null,
      requests: 2,
    },
    {
      name: 'a file key that does not open the object ends the run',
      encrypted: true,
      breakIt: (row) => {
        row.encrypted_file_key = wrappedOtherKey(standin.dataKeys.get(account.userId), row);
      },
      failure: (row) => `photo ${row.id}: AES-GCM decrypt failed. The authentication tag does not match the data.`,
      requests: 1,
    },
    {
      name: 'a tampered tag ends the run',
      encrypted: true,
      breakIt: (row) => {
        row.encrypted_aad = { ...row.encrypted_aad, media_auth_tag: flippedFirstBit(row.encrypted_aad.media_auth_tag) };
      },
      failure: (row) => `photo ${row.id}: AES-GCM decrypt failed. The authentication tag does not match the data.`,
      requests: 1,
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const { app, folder } = session;
      const row = photoOf(c.encrypted);
      const saved = { ...row };
      const { photos, entry } = placeOf(row);
      // Gone, so that this run downloads it again.
      rmSync(join(photos, entry.filename));
      const from = standin.log.length;
      c.breakIt(row);
      try {
        const shown = await syncNow(app, standin);
        const expected = c.failure?.(row) ?? null;
        if (expected instanceof RegExp) assert.match(String(shown), expected);
        else assert.equal(shown, expected);
        assert.equal(objectRequests(row, from), c.requests);
        const names = readdirSync(photos);
        assert.deepEqual(
          names.filter((n) => n.startsWith('.')),
          [],
          'no temporary file is left',
        );
        const after = placeOf(row).entry;
        if (c.failure) {
          assert.ok(!names.includes(entry.filename), 'a failed photo leaves no file');
        } else if (c.requests === 1) {
          assert.equal(after.skipped, true);
          assert.ok(!names.includes(entry.filename));
        } else {
          assert.ok(existsSync(join(photos, entry.filename)));
          assert.equal(after.file_hash, entry.file_hash);
          assertWhole(folder);
        }
      } finally {
        standin.faults.clear();
        Object.assign(row, saved);
        // The next case starts from a whole backup again.
        assert.equal(await syncNow(app, standin), null);
      }
    });
  }
});
