// Decrypts the generated media and names with Node's crypto, step by step as the media scheme
// describes, and compares the results with the plaintext digests.
import assert from 'node:assert/strict';
import { createDecipheriv, createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { describe, it } from 'node:test';
import { caseSelect, signedIn, withStandin } from './helpers.mjs';

function aesGcmDecrypt(ciphertext, key, iv, tag, aad) {
  assert.equal(iv.length, 12);
  assert.equal(tag.length, 16);
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  if (aad) decipher.setAAD(aad);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(ciphertext), decipher.final()]);
}

function decryptMedia(bytes, dataKey, row) {
  if (row.is_encrypted !== true) return bytes;
  const wrapped = Buffer.from(row.encrypted_file_key, 'base64');
  assert.ok(wrapped.length >= 17);
  const fileKey = aesGcmDecrypt(wrapped.subarray(0, -16), dataKey, Buffer.from(row.file_key_iv, 'base64'), wrapped.subarray(-16));
  assert.equal(fileKey.length, 32);
  const iv = Buffer.from(row.encrypted_aad.media_iv, 'base64');
  const tag = Buffer.from(row.encrypted_aad.media_auth_tag, 'base64');
  return aesGcmDecrypt(bytes, fileKey, iv, tag);
}

function decryptField(text, dataKey, aad) {
  const [ivPart, sealedPart] = text.split(':');
  const sealed = Buffer.from(sealedPart, 'base64');
  return aesGcmDecrypt(sealed.subarray(0, -16), dataKey, Buffer.from(ivPart, 'base64'), sealed.subarray(-16), Buffer.from(aad, 'utf8')).toString('utf8');
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('encrypted media and names', () => {
  it('downloads and decrypts every generated photo and video to its plaintext digest', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      const dataKey = Buffer.from((await supabase.functions.invoke('get-user-dek', { body: {} })).data.dek, 'base64');
      const { data: cases } = await supabase.from('cases').select(caseSelect).range(0, 99);
      const rows = cases.flatMap((c) => [
        ...c.case_photos.map((row) => ({ row, fn: 'r2-photo-sign-download' })),
        ...c.case_videos.map((row) => ({ row, fn: 'r2-sign-download' })),
      ]);
      const kinds = new Set(rows.map(({ row }) => `${row.mime_type} ${row.is_encrypted}`));
      for (const kind of ['image/jpeg true', 'image/jpeg false']) assert.ok(kinds.has(kind), kind);
      assert.ok(rows.some(({ row }) => row.mime_type === 'video/mp4'));
      assert.ok(rows.some(({ row }) => row.mime_type === 'video/webm'));
      assert.ok(rows.some(({ row }) => row.mime_type.startsWith('video/') && row.is_encrypted));
      for (const { row, fn } of rows) {
        const signed = (await supabase.functions.invoke(fn, { body: { stored_path: row.file_path } })).data;
        const downloaded = Buffer.from(await (await fetch(signed.download_url ?? signed.signed_url)).arrayBuffer());
        const expected = standin.media.find((m) => m.rowId === row.id);
        const plain = decryptMedia(downloaded, dataKey, row);
        assert.equal(sha256(plain), expected.sha256, row.id);
        assert.equal(plain.length, expected.size);
        if (row.is_encrypted) {
          assert.notEqual(sha256(downloaded), expected.sha256);
          const ranged = await fetch(signed.download_url ?? signed.signed_url, { headers: { Range: 'bytes=20-99' } });
          assert.deepEqual(Buffer.from(await ranged.arrayBuffer()), downloaded.subarray(20, 100));
        }
      }
      const firstPhoto = rows.find(({ row }) => row.mime_type === 'image/jpeg').row;
      const object = standin.objects.objects.get(firstPhoto.file_path);
      const file = await readFile(object.source.file);
      assert.deepEqual([...file.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    }));

  it('decrypts encrypted patient names with their additional data, and only with it', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const dataKey = Buffer.from(account.dataKey, 'base64');
      const { data: cases } = await supabase.from('cases').select('patient_id, patients(full_name)');
      const encrypted = cases.filter((c) => /^[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$/.test(c.patients.full_name));
      const plain = cases.filter((c) => !encrypted.includes(c));
      assert.ok(encrypted.length > 0);
      assert.ok(plain.length > 0);
      for (const c of encrypted) {
        const name = decryptField(c.patients.full_name, dataKey, `patients:full_name:${c.patient_id}:${account.userId}`);
        assert.match(name, /^[A-Z][a-z]+ [A-Z][a-z]+$/);
        assert.throws(() => decryptField(c.patients.full_name, dataKey, `patients:full_name:${c.patient_id}:someone-else`));
      }
    }));
});
