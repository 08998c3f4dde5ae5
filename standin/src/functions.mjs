// Edge functions under /functions/v1: the user's data key and signed media downloads.

import { ApiError } from './rest/errors.mjs';

function fail(status, body) {
  return new ApiError(status, body);
}

// The gateway in front of the functions checks the bearer token before a function runs.
function signedInUser(auth, request) {
  if (request.headers.authorization === undefined) {
    throw fail(401, { code: 401, message: 'Missing authorization header' });
  }
  const requester = auth.requesterOf(request);
  if (requester.error) throw fail(401, { code: 401, message: 'Invalid JWT' });
  if (requester.role !== 'authenticated') throw fail(401, { error: 'Unauthorized' });
  return requester.userId;
}

function jsonBody(request) {
  if (request.rawBody.length === 0) return {};
  if (request.jsonError) throw fail(400, { error: 'Invalid JSON body' });
  return request.json ?? {};
}

// A stored path belongs to the user whose id is its first segment; no "." or ".." segments.
function ownsPath(userId, storedPath) {
  const segments = storedPath.split('/');
  return segments.length > 1 && segments[0] === userId && segments.every((s) => s !== '' && s !== '.' && s !== '..');
}

export function createFunctions({ auth, objects, dataKeyOf, settings }) {
  function signer(urlMember) {
    return (request) => {
      const userId = signedInUser(auth, request);
      const body = jsonBody(request);
      const storedPath = body.stored_path;
      if (typeof storedPath !== 'string' || storedPath === '') {
        throw fail(400, { error: 'stored_path is required' });
      }
      if (!ownsPath(userId, storedPath)) throw fail(403, { error: 'Forbidden' });
      const expiresIn = settings.signedUrlSeconds;
      return { status: 200, json: { [urlMember]: objects.sign(storedPath, expiresIn), expires_in: expiresIn } };
    };
  }

  const functions = {
    'get-user-dek': (request) => {
      const userId = signedInUser(auth, request);
      jsonBody(request);
      const key = dataKeyOf(userId);
      return { status: 200, json: { dek: key ? key.toString('base64') : null } };
    },
    'r2-photo-sign-download': signer('download_url'),
    'r2-sign-download': signer('signed_url'),
  };

  return async function handle(request) {
    const fn = functions[request.route];
    if (!fn) throw fail(404, { code: 'NOT_FOUND', message: 'Requested function was not found' });
    if (request.method !== 'POST') throw fail(405, { error: 'Method not allowed' });
    return fn(request);
  };
}
