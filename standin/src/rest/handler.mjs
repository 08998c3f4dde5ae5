// The REST service under /rest/v1: tables and remote procedures, as PostgREST answers them.

import { pgError } from './errors.mjs';
import { parseQuery } from './query.mjs';
import { project, readTable } from './read.mjs';
import { deleteRows, insertRows, updateRows } from './write.mjs';

const objectMedia = 'application/vnd.pgrst.object+json';

function preferences(request) {
  const prefer = {};
  for (const token of (request.headers.prefer ?? '').split(',')) {
    const [key, value] = token.trim().split('=');
    if (key) prefer[key] = value ?? '';
  }
  return prefer;
}

function wantsObject(request) {
  return (request.headers.accept ?? '').includes(objectMedia);
}

function checkProfile(request) {
  const profile = request.headers['accept-profile'] ?? request.headers['content-profile'];
  if (profile !== undefined && profile !== 'public') {
    throw pgError(406, 'PGRST106', 'The schema must be one of the following: public');
  }
}

function contentRange(offset, count, total) {
  const range = count === 0 ? '*' : `${offset}-${offset + count - 1}`;
  return `${range}/${total ?? '*'}`;
}

// The answer for shaped rows: an array, or one object when the client asked for one.
function rowsAnswer(request, status, rows, extraHeaders = {}) {
  if (wantsObject(request)) {
    if (rows.length !== 1) {
      throw pgError(406, 'PGRST116', 'Cannot coerce the result to a single JSON object', `The result contains ${rows.length} rows`);
    }
    return {
      status,
      headers: { 'Content-Type': `${objectMedia}; charset=utf-8`, ...extraHeaders },
      json: rows[0],
    };
  }
  return { status, headers: { 'Content-Type': 'application/json; charset=utf-8', ...extraHeaders }, json: rows };
}

function requireRequester(auth, request) {
  const requester = auth.requesterOf(request);
  if (requester.error === 'expired') throw pgError(401, 'PGRST303', 'JWT expired');
  if (requester.error) throw pgError(401, 'PGRST301', requester.message);
  return requester;
}

function parseBody(request) {
  if (request.jsonError) throw pgError(400, 'PGRST102', 'Empty or invalid json');
  return request.json;
}

export function createRestHandler({ db, auth, rpcs, settings }) {
  function context(requester) {
    return { db, requester, maxRows: settings.maxRows };
  }

  function read(request, ctx, table, query, prefer) {
    const { rows, total, offset } = readTable(ctx, table, query);
    const counted = prefer.count === 'exact' || prefer.count === 'planned' || prefer.count === 'estimated';
    if (counted && offset > 0 && offset >= total && total > 0) {
      throw pgError(416, 'PGRST103', 'Requested range not satisfiable', `An offset of ${offset} was requested, but there are only ${total} rows.`);
    }
    const headers = { 'Content-Range': contentRange(offset, rows.length, counted ? total : null) };
    if (counted) headers['Preference-Applied'] = `count=${prefer.count}`;
    const partial = counted && rows.length < total;
    return rowsAnswer(request, partial ? 206 : 200, rows, headers);
  }

  // A single-object answer needs exactly one affected row; otherwise the change is rolled back.
  function mutationAnswer(request, ctx, table, write, query, returns, representationStatus) {
    if (wantsObject(request) && write.rows.length !== 1) rowsAnswer(request, 200, write.rows);
    write.commit();
    if (!returns) {
      const status = request.method === 'POST' ? 201 : 204;
      return { status, headers: { 'Content-Range': contentRange(0, write.rows.length, null) } };
    }
    const shaped = write.rows.map((row) => project(ctx, table, row, query.root.select, query.root));
    return rowsAnswer(request, representationStatus, shaped.filter((row) => row !== null), {
      'Content-Range': contentRange(0, shaped.length, null),
      'Preference-Applied': 'return=representation',
    });
  }

  function table(request, name) {
    const prefer = preferences(request);
    const requester = requireRequester(auth, request);
    const ctx = context(requester);
    const query = parseQuery(request.query);
    const returns = prefer.return === 'representation';
    switch (request.method) {
      case 'GET':
      case 'HEAD':
        return read(request, ctx, name, query, prefer);
      case 'POST': {
        const resolution =
          prefer.resolution === 'merge-duplicates' ? 'merge' : prefer.resolution === 'ignore-duplicates' ? 'ignore' : null;
        const write = insertRows(ctx, name, parseBody(request), {
          columns: query.columns,
          onConflict: query.onConflict,
          resolution,
          missingDefault: prefer.missing === 'default',
        });
        return mutationAnswer(request, ctx, name, write, query, returns, 201);
      }
      case 'PATCH':
        return mutationAnswer(request, ctx, name, updateRows(ctx, name, parseBody(request), query), query, returns, 200);
      case 'DELETE':
        return mutationAnswer(request, ctx, name, deleteRows(ctx, name, query), query, returns, 200);
      default:
        throw pgError(405, 'PGRST117', `Unsupported HTTP method: ${request.method}`);
    }
  }

  function rpc(request, name) {
    const requester = requireRequester(auth, request);
    const fn = rpcs[name];
    let args;
    if (request.method === 'GET' || request.method === 'HEAD') {
      args = Object.fromEntries([...request.query].filter(([key]) => !['select', 'order', 'limit', 'offset'].includes(key)));
    } else if (request.method === 'POST') {
      args = request.rawBody.length === 0 ? {} : parseBody(request);
    } else {
      throw pgError(405, 'PGRST101', 'Only GET, HEAD and POST are allowed for calling functions');
    }
    const argNames = Object.keys(args ?? {});
    if (!fn || argNames.length > 0 || args === null || typeof args !== 'object' || Array.isArray(args)) {
      throw pgError(
        404,
        'PGRST202',
        `Could not find the function public.${name}(${argNames.join(', ')}) in the schema cache`,
        `Searched for the function public.${name} ${argNames.length ? `with parameters ${argNames.join(', ')}` : 'without parameters'} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`,
      );
    }
    const result = fn({ db, requester });
    if (Array.isArray(result)) {
      if (wantsObject(request)) return rowsAnswer(request, 200, result);
      return { status: 200, headers: { 'Content-Range': contentRange(0, result.length, null) }, json: result };
    }
    return { status: 200, json: result };
  }

  return async function handle(request) {
    checkProfile(request);
    const route = request.route;
    if (route.startsWith('rpc/')) return rpc(request, decodeURIComponent(route.slice(4)));
    if (route === '' || route.includes('/')) {
      throw pgError(404, 'PGRST125', `Invalid path specified in request URL`);
    }
    return table(request, decodeURIComponent(route));
  };
}
