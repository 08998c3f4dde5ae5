// The backend's encryption scheme for media and text fields (AES-256-GCM throughout):
// - media: the object is the ciphertext alone, its IV and tag sit in the row's "encrypted_aad"
//   ("media_iv", "media_auth_tag"); the per-file key is wrapped by the user's data key, stored as
//   "encrypted_file_key" (ciphertext followed by the tag) with its IV in "file_key_iv"; no
//   additional authenticated data on either;
// - text fields: base64(IV) ":" base64(ciphertext followed by the tag), bound to the caller's AAD.

import { createCipheriv } from 'node:crypto';
import { createReadStream } from 'node:fs';

export function wrapFileKey(dataKey, fileKey, iv) {
  const cipher = createCipheriv('aes-256-gcm', dataKey, iv);
  const sealed = Buffer.concat([cipher.update(fileKey), cipher.final(), cipher.getAuthTag()]);
  return sealed.toString('base64');
}

// The GCM tag of the plaintext at `source` ({ buffer } or { file }) under the file key and IV.
export async function mediaTag(source, fileKey, iv) {
  const cipher = createCipheriv('aes-256-gcm', fileKey, iv);
  if (source.buffer) cipher.update(source.buffer);
  else for await (const chunk of createReadStream(source.file)) cipher.update(chunk);
  cipher.final();
  return cipher.getAuthTag();
}

export function encryptField(dataKey, plainText, aad, iv) {
  const cipher = createCipheriv('aes-256-gcm', dataKey, iv);
  cipher.setAAD(Buffer.from(aad, 'utf8'));
  const sealed = Buffer.concat([cipher.update(plainText, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return `${iv.toString('base64')}:${sealed.toString('base64')}`;
}

export function patientNameAad(patientId, userId) {
  return `patients:full_name:${patientId}:${userId}`;
}
