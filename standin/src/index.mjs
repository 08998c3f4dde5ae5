// The stand-in of the hosted backend (auth, REST, edge functions) and of the object storage,
// for tests, benchmarks and the demo run. Both servers bind 127.0.0.1 only.

import { randomBytes, randomUUID } from 'node:crypto';
import { createAuth } from './auth.mjs';
import { createDb } from './db.mjs';
import { createFaults } from './faults.mjs';
import { createFunctions } from './functions.mjs';
import { generate } from './gen/generate.mjs';
import { RequestLog } from './log.mjs';
import { createObjectStore } from './objects.mjs';
import { ApiError } from './rest/errors.mjs';
import { createRestHandler } from './rest/handler.mjs';
import { createRpcs } from './rpc.mjs';
import { createHttpServer } from './server.mjs';

export const defaultAnonKey = 'standin-anon-key';

const backendMethods = 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS';
const backendAllowedHeaders = 'authorization, x-client-info, apikey, content-type, accept, accept-profile, content-profile, prefer, range, x-supabase-api-version, x-retry-count, x-region';
const backendExposed = 'Content-Range, Range, Preference-Applied, Location, X-Supabase-Api-Version';

function backendRoute(method, path) {
  const m = /^\/(auth|rest|functions)\/v1\/?(.*)$/.exec(path);
  if (!m) return { route: 'other', service: 'other', subpath: path };
  const [, service, subpath] = m;
  if (service === 'rest' && subpath.startsWith('rpc/')) return { route: `rpc:${subpath.slice(4)}`, service, subpath };
  return { route: `${service}:${subpath}`, service, subpath };
}

function storageRoute(method, path) {
  const key = path.split('/').slice(2).join('/');
  let decoded = key;
  try {
    decoded = key.split('/').map(decodeURIComponent).join('/');
  } catch {
    // An undecodable key keeps its raw form in the route name; the handler answers it.
  }
  return { route: `storage:${decoded}`, service: 'storage', subpath: path };
}

function apiKeyCheck(request, anonKey) {
  const given = request.headers.apikey ?? request.query.get('apikey');
  if (given === undefined || given === null) {
    throw new ApiError(401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
  }
  if (given !== anonKey) {
    throw new ApiError(401, { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' });
  }
}

// options: port, storagePort (0: free ports), seed, size ('small' | 'demo' | 'large' | 'empty'),
// anonKey, jwtSecret, tokenLifetimeSeconds, maxRows (server row cap), signedUrlSeconds,
// allowedOrigins (storage CORS; null: any origin), today (the generator's current day),
// now (clock, ms), cacheDir (media cache), email/password (of the first account),
// storagePublicUrl (the storage origin that signed URLs name when clients reach it through
// something in between; default: the storage server's own).
export async function startStandin(options = {}) {
  const {
    port = 0,
    storagePort = 0,
    seed = 1,
    size = 'small',
    anonKey = defaultAnonKey,
    jwtSecret = randomBytes(32),
    tokenLifetimeSeconds = 3600,
    maxRows = 1000,
    signedUrlSeconds = 3600,
    allowedOrigins = null,
    today,
    now = () => Date.now(),
    cacheDir,
    email,
    password,
    storagePublicUrl,
  } = options;

  const settings = { maxRows, signedUrlSeconds, tokenLifetimeSeconds };
  const log = new RequestLog();
  const faults = createFaults();
  let offline = false;
  const isOffline = () => offline;
  const urls = { backend: '', storage: '' };

  const db = createDb();
  const objects = createObjectStore({ publicUrl: () => urls.storage, now });
  const auth = createAuth({
    issuer: 'standin',
    jwtSecret,
    anonKey,
    get tokenLifetimeSeconds() {
      return settings.tokenLifetimeSeconds;
    },
    now,
  });
  let generated = { accounts: [], dataKeys: new Map(), media: [] };
  if (size !== 'empty') {
    generated = await generate({ db, objects, seed, size, today: today ?? new Date(now()), cacheDir, accountOptions: { email, password } });
  }
  for (const account of generated.accounts) auth.addUser({ id: account.userId, email: account.email, password: account.password });

  const rest = createRestHandler({ db, auth, rpcs: createRpcs({ now: () => new Date(now()) }), settings });
  const functions = createFunctions({ auth, objects, dataKeyOf: (userId) => generated.dataKeys.get(userId) ?? null, settings });

  const backend = createHttpServer({
    name: 'backend',
    log,
    faults,
    isOffline,
    routeOf: backendRoute,
    cors: (origin, preflight, requestedHeaders) =>
      preflight
        ? {
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Methods': backendMethods,
            'Access-Control-Allow-Headers': requestedHeaders ?? backendAllowedHeaders,
            'Access-Control-Max-Age': '86400',
          }
        : { 'Access-Control-Allow-Origin': '*', 'Access-Control-Expose-Headers': backendExposed },
    handle: async (request) => {
      if (request.service === 'auth') {
        apiKeyCheck(request, anonKey);
        return auth.handle(request);
      }
      if (request.service === 'rest') {
        apiKeyCheck(request, anonKey);
        return rest(request);
      }
      if (request.service === 'functions') return functions(request);
      return { status: 404, json: { message: 'no Route matched with those values' } };
    },
  });

  const storage = createHttpServer({
    name: 'storage',
    log,
    faults,
    isOffline,
    routeOf: storageRoute,
    cors: (origin, preflight, requestedHeaders) => {
      if (!origin || (allowedOrigins && !allowedOrigins.includes(origin))) return {};
      const headers = { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
      if (preflight) {
        headers['Access-Control-Allow-Methods'] = 'GET, HEAD';
        headers['Access-Control-Allow-Headers'] = requestedHeaders ?? 'range';
        headers['Access-Control-Max-Age'] = '3600';
      } else {
        headers['Access-Control-Expose-Headers'] = 'Content-Length, Content-Range, Content-Type, ETag, Accept-Ranges';
      }
      return headers;
    },
    handle: (request) => objects.handle(request),
  });

  const boundPort = await backend.listen(port);
  let boundStoragePort;
  try {
    boundStoragePort = await storage.listen(storagePort);
  } catch (error) {
    await backend.close();
    throw error;
  }
  urls.backend = `http://127.0.0.1:${boundPort}`;
  urls.storage = storagePublicUrl ?? `http://127.0.0.1:${boundStoragePort}`;

  // An extra account with a profile and, unless `dataKey` is null, a data key (32 bytes, base64).
  function addAccount({ email: accountEmail, password: accountPassword, userId = randomUUID(), dataKey = randomBytes(32).toString('base64') }) {
    auth.addUser({ id: userId, email: accountEmail, password: accountPassword });
    if (!db.byId('profiles', userId)) db.add('profiles', { id: userId, email: accountEmail.toLowerCase() });
    if (dataKey === null) generated.dataKeys.delete(userId);
    else generated.dataKeys.set(userId, Buffer.from(dataKey, 'base64'));
    const account = { email: accountEmail.toLowerCase(), password: accountPassword, userId, dataKey };
    generated.accounts.push(account);
    return account;
  }

  const setOffline = (value) => {
    offline = Boolean(value);
  };

  return {
    url: urls.backend,
    storageUrl: urls.storage,
    anonKey,
    accounts: generated.accounts,
    media: generated.media,
    dataKeys: generated.dataKeys,
    log,
    faults,
    addAccount,
    setOffline,
    offline: setOffline,
    isOffline,
    tables: db.tables,
    db,
    objects,
    settings,
    /** Connections each server has accepted so far. */
    connectionsOpened: () => ({ backend: backend.connectionsOpened(), storage: storage.connectionsOpened() }),
    // A session for a user without the sign-in request (for instance one that expires at once).
    issueSession: (userId, sessionOptions) => auth.issueSession(userId, sessionOptions),
    async close() {
      await Promise.all([backend.close(), storage.close()]);
    },
  };
}
