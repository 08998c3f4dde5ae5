// Object storage: objects by key, signed download URLs (expiring HMAC signatures in the style of
// presigned S3 URLs), GET and HEAD with byte ranges.
//
// An object's bytes come from a buffer or a file. An encrypted object is stored as its plaintext
// source plus the AES-256-GCM key and IV: the ciphertext is produced while serving, as the GCM
// keystream (AES-CTR from counter block IV || 2), so ranges of large objects need no second copy.

import { createCipheriv, createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { createReadStream, statSync } from 'node:fs';
import { Readable } from 'node:stream';

const bucket = 'kavlor-media';

function amzDate(when) {
  return when.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

function parseAmzDate(textValue) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(textValue ?? '');
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : NaN;
}

function xmlError(status, code, message, key) {
  const body =
    `<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${message}</Message>` +
    (key ? `<Key>${key.replace(/[<>&]/g, '')}</Key>` : '') +
    '</Error>';
  return { status, headers: { 'Content-Type': 'application/xml' }, body };
}

// Counter block for byte `offset` of a GCM stream with a 12-byte IV.
function counterBlock(iv, offset) {
  const block = Buffer.alloc(16);
  iv.copy(block, 0);
  block.writeUInt32BE((2 + Math.floor(offset / 16)) >>> 0, 12);
  return block;
}

function gcmKeystreamTransform(key, iv, offset) {
  const cipher = createCipheriv('aes-256-ctr', key, counterBlock(iv, offset));
  const skip = offset % 16;
  if (skip) cipher.update(Buffer.alloc(skip));
  return cipher;
}

export function createObjectStore({ publicUrl, signingSecret = randomBytes(32), now = () => Date.now() }) {
  const objects = new Map();

  function sourceSize(source) {
    return source.buffer ? source.buffer.length : statSync(source.file).size;
  }

  // source: { buffer } or { file }; cipher: { key, iv } (served encrypted) or absent.
  function put(key, { contentType = 'application/octet-stream', source, cipher = null }) {
    const size = sourceSize(source);
    const etag = createHash('md5').update(`${key}:${size}:${cipher ? cipher.iv.toString('hex') : ''}`).digest('hex');
    objects.set(key, { key, contentType, source, cipher, size, etag, lastModified: new Date(now()).toUTCString() });
  }

  function signature(method, key, date, expires) {
    return createHmac('sha256', signingSecret).update(`${method}\n/${bucket}/${key}\n${date}\n${expires}`).digest('hex');
  }

  function sign(key, expiresInSeconds) {
    const date = amzDate(new Date(now()));
    const encodedKey = key.split('/').map(encodeURIComponent).join('/');
    const params = new URLSearchParams({
      'X-Amz-Algorithm': 'AWS4-HMAC-SHA256',
      'X-Amz-Credential': `standin/${date.slice(0, 8)}/auto/s3/aws4_request`,
      'X-Amz-Date': date,
      'X-Amz-Expires': String(expiresInSeconds),
      'X-Amz-SignedHeaders': 'host',
      'X-Amz-Signature': signature('GET', key, date, String(expiresInSeconds)),
    });
    return `${publicUrl()}/${bucket}/${encodedKey}?${params}`;
  }

  function checkSignature(key, query) {
    const date = query.get('X-Amz-Date');
    const expires = query.get('X-Amz-Expires');
    const given = query.get('X-Amz-Signature') ?? '';
    if (!date || !expires || !given) return xmlError(403, 'AccessDenied', 'Access Denied');
    const expected = Buffer.from(signature('GET', key, date, expires), 'hex');
    const givenBytes = Buffer.from(given, 'hex');
    if (givenBytes.length !== expected.length || !timingSafeEqual(givenBytes, expected)) {
      return xmlError(403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match the signature you provided.');
    }
    const issued = parseAmzDate(date);
    if (Number.isNaN(issued) || now() > issued + Number(expires) * 1000) {
      return xmlError(403, 'AccessDenied', 'Request has expired');
    }
    return null;
  }

  function bodyStream(object, start, end) {
    const { source, cipher } = object;
    const plain = source.buffer
      ? Readable.from([source.buffer.subarray(start, end + 1)])
      : createReadStream(source.file, { start, end });
    return cipher ? plain.pipe(gcmKeystreamTransform(cipher.key, cipher.iv, start)) : plain;
  }

  function parseRange(header, size) {
    const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
    if (!m || (m[1] === '' && m[2] === '')) return null;
    if (m[1] === '') {
      const suffix = Math.min(Number(m[2]), size);
      return suffix === 0 ? 'unsatisfiable' : { start: size - suffix, end: size - 1 };
    }
    const start = Number(m[1]);
    const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (start >= size || end < start) return 'unsatisfiable';
    return { start, end };
  }

  async function handle(request) {
    const prefix = `/${bucket}/`;
    if (!request.path.startsWith(prefix)) return xmlError(404, 'NoSuchBucket', 'The specified bucket does not exist.');
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      return xmlError(405, 'MethodNotAllowed', 'The specified method is not allowed against this resource.');
    }
    let key;
    try {
      key = request.path.slice(prefix.length).split('/').map(decodeURIComponent).join('/');
    } catch {
      return xmlError(400, 'InvalidURI', 'Could not parse the specified URI.');
    }
    const denied = checkSignature(key, request.query);
    if (denied) return denied;
    const object = objects.get(key);
    if (!object) return xmlError(404, 'NoSuchKey', 'The specified key does not exist.', key);
    const headers = {
      'Content-Type': object.contentType,
      'Accept-Ranges': 'bytes',
      ETag: `"${object.etag}"`,
      'Last-Modified': object.lastModified,
    };
    let start = 0;
    let end = object.size - 1;
    let status = 200;
    if (request.headers.range) {
      const range = parseRange(request.headers.range, object.size);
      if (range === 'unsatisfiable') {
        const answer = xmlError(416, 'InvalidRange', 'The requested range is not satisfiable');
        answer.headers['Content-Range'] = `bytes */${object.size}`;
        return answer;
      }
      if (range) {
        ({ start, end } = range);
        status = 206;
        headers['Content-Range'] = `bytes ${start}-${end}/${object.size}`;
      }
    }
    const length = object.size === 0 ? 0 : end - start + 1;
    headers['Content-Length'] = String(length);
    if (request.method === 'HEAD' || length === 0) return { status, headers, body: Buffer.alloc(0), keepLength: true };
    return { status, headers, stream: () => bodyStream(object, start, end), length };
  }

  return { objects, put, sign, handle, delete: (key) => objects.delete(key) };
}
