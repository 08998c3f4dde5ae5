// The authentication service under /auth/v1: password sign-in, refresh with rotation, the current
// user, sign-out; and the requester behind a bearer token for the other services.

import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { signJwt, verifyJwt } from './jwt.mjs';
import { ApiError } from './rest/errors.mjs';

const apiVersion = '2024-01-01';
const refreshReuseIntervalSeconds = 10;

function digest(textValue) {
  return createHash('sha256').update(textValue, 'utf8').digest();
}

export function createAuth({ issuer, jwtSecret, anonKey, tokenLifetimeSeconds, now = () => Date.now() }) {
  const users = new Map(); // id -> user record
  const sessions = new Map(); // session id -> { userId, current refresh token }
  const refreshTokens = new Map(); // token -> { sessionId, revokedAt }

  const nowSeconds = () => Math.floor(now() / 1000);

  function addUser({ id, email, password, createdAt }) {
    const created = createdAt ?? new Date(now()).toISOString();
    users.set(id, { id, email: email.toLowerCase(), passwordDigest: digest(password), createdAt: created, lastSignIn: null });
  }

  function userObject(user) {
    return {
      id: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      email_confirmed_at: user.createdAt,
      phone: '',
      confirmed_at: user.createdAt,
      last_sign_in_at: user.lastSignIn,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      identities: [],
      created_at: user.createdAt,
      updated_at: user.lastSignIn ?? user.createdAt,
      is_anonymous: false,
    };
  }

  function newRefreshToken(sessionId) {
    const token = randomBytes(9).toString('base64url');
    refreshTokens.set(token, { sessionId, revokedAt: null });
    sessions.get(sessionId).refreshToken = token;
    return token;
  }

  function sessionResponse(user, sessionId, refreshToken, lifetime = tokenLifetimeSeconds) {
    const issuedAt = nowSeconds();
    const expiresAt = issuedAt + lifetime;
    const claims = {
      iss: issuer,
      sub: user.id,
      aud: 'authenticated',
      exp: expiresAt,
      iat: issuedAt,
      email: user.email,
      phone: '',
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      role: 'authenticated',
      aal: 'aal1',
      amr: [{ method: 'password', timestamp: issuedAt }],
      session_id: sessionId,
      is_anonymous: false,
    };
    return {
      access_token: signJwt(claims, jwtSecret),
      token_type: 'bearer',
      expires_in: lifetime,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user: userObject(user),
    };
  }

  // Opens a session directly (tests use it for expired or short-lived tokens).
  function issueSession(userId, { lifetimeSeconds } = {}) {
    const user = users.get(userId);
    if (!user) throw new Error(`no such user ${userId}`);
    const sessionId = randomUUID();
    sessions.set(sessionId, { userId, refreshToken: null });
    const refreshToken = newRefreshToken(sessionId);
    return sessionResponse(user, sessionId, refreshToken, lifetimeSeconds ?? tokenLifetimeSeconds);
  }

  function authError(request, status, code, message) {
    const versioned = request.headers['x-supabase-api-version'] === apiVersion;
    const body = versioned ? { code, message } : { code: status, error_code: code, msg: message };
    return new ApiError(status, body, { 'X-Supabase-Api-Version': apiVersion });
  }

  function passwordGrant(request, body) {
    const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (email === '' && !body.phone) throw authError(request, 400, 'validation_failed', 'missing email or phone');
    const user = [...users.values()].find((u) => u.email === email);
    const given = digest(password);
    if (!user || !timingSafeEqual(given, user.passwordDigest)) {
      throw authError(request, 400, 'invalid_credentials', 'Invalid login credentials');
    }
    user.lastSignIn = new Date(now()).toISOString();
    const sessionId = randomUUID();
    sessions.set(sessionId, { userId: user.id, refreshToken: null });
    return sessionResponse(user, sessionId, newRefreshToken(sessionId));
  }

  function refreshGrant(request, body) {
    const token = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    const entry = refreshTokens.get(token);
    const session = entry && sessions.get(entry.sessionId);
    if (!entry || !session) {
      throw authError(request, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
    }
    const user = users.get(session.userId);
    if (entry.revokedAt !== null) {
      // A token rotated a moment ago answers the session's current token (concurrent refreshes);
      // a later reuse ends the whole session.
      if (nowSeconds() - entry.revokedAt <= refreshReuseIntervalSeconds) {
        return sessionResponse(user, entry.sessionId, session.refreshToken);
      }
      endSession(entry.sessionId);
      throw authError(request, 400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
    }
    entry.revokedAt = nowSeconds();
    return sessionResponse(user, entry.sessionId, newRefreshToken(entry.sessionId));
  }

  function endSession(sessionId) {
    sessions.delete(sessionId);
    for (const [token, entry] of refreshTokens) if (entry.sessionId === sessionId) refreshTokens.delete(token);
  }

  // Claims of a valid user token whose session still exists, or an error for the auth service.
  function userFromBearer(request) {
    const header = request.headers.authorization ?? '';
    const token = header.replace(/^Bearer\s+/i, '');
    if (token === '' || token === header) {
      throw authError(request, 401, 'no_authorization', 'This endpoint requires a Bearer token');
    }
    const verified = verifyJwt(token, jwtSecret, nowSeconds());
    if (!verified.ok) {
      const detail = verified.reason === 'expired' ? 'token has invalid claims: token is expired' : 'signature is invalid';
      throw authError(request, 403, 'bad_jwt', `invalid JWT: unable to parse or verify signature, ${detail}`);
    }
    const { claims } = verified;
    if (!sessions.has(claims.session_id)) {
      throw authError(request, 403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    const user = users.get(claims.sub);
    if (!user) throw authError(request, 403, 'user_not_found', 'User from sub claim in JWT does not exist');
    return { claims, user };
  }

  async function handle(request) {
    const { method, route, query } = request;
    const body = request.json ?? {};
    if (route === 'token' && method === 'POST') {
      if (request.jsonError) throw authError(request, 400, 'bad_json', 'Could not parse request body as JSON');
      const grant = query.get('grant_type');
      const session =
        grant === 'password'
          ? passwordGrant(request, body)
          : grant === 'refresh_token'
            ? refreshGrant(request, body)
            : (() => {
                throw authError(request, 400, 'unsupported_grant_type', 'unsupported_grant_type');
              })();
      return { status: 200, json: session, headers: { 'X-Supabase-Api-Version': apiVersion } };
    }
    if (route === 'user' && method === 'GET') {
      const { user } = userFromBearer(request);
      return { status: 200, json: userObject(user), headers: { 'X-Supabase-Api-Version': apiVersion } };
    }
    if (route === 'logout' && method === 'POST') {
      const { claims } = userFromBearer(request);
      const scope = query.get('scope') ?? 'global';
      if (!['global', 'local', 'others'].includes(scope)) {
        throw authError(request, 400, 'validation_failed', 'Unsupported logout scope');
      }
      for (const [sessionId, session] of [...sessions]) {
        if (session.userId !== claims.sub) continue;
        const isThis = sessionId === claims.session_id;
        if (scope === 'global' || (scope === 'local' && isThis) || (scope === 'others' && !isThis)) endSession(sessionId);
      }
      return { status: 204, headers: { 'X-Supabase-Api-Version': apiVersion } };
    }
    throw authError(request, 404, 'not_found', 'Not Found');
  }

  // The role behind a request to the REST or functions service.
  // -> { role: 'anon' } | { role: 'authenticated', userId, claims } | { error: 'invalid' | 'expired', message }
  function requesterOf(request) {
    const header = request.headers.authorization;
    if (header === undefined) return { role: 'anon' };
    const token = header.replace(/^Bearer\s+/i, '');
    if (token === anonKey) return { role: 'anon' };
    const verified = verifyJwt(token, jwtSecret, nowSeconds());
    if (verified.ok) {
      if (verified.claims.role === 'authenticated' && users.has(verified.claims.sub)) {
        return { role: 'authenticated', userId: verified.claims.sub, claims: verified.claims };
      }
      return { role: 'anon' };
    }
    if (verified.reason === 'expired') return { error: 'expired', message: 'JWT expired' };
    if (verified.reason === 'malformed') {
      return {
        error: 'invalid',
        message: `JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got ${verified.parts})`,
      };
    }
    return { error: 'invalid', message: 'JWSError JWSInvalidSignature' };
  }

  return { addUser, handle, requesterOf, issueSession };
}
