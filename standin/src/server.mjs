// HTTP plumbing shared by the backend and the storage server: body reading, the request log,
// fault switches, CORS and the writing of answers (JSON, bytes or streams).

import { createServer } from 'node:http';
import { pipeline } from 'node:stream/promises';
import { ApiError } from './rest/errors.mjs';

function parseJson(buffer) {
  if (buffer.length === 0) return { json: null, jsonError: false };
  try {
    return { json: JSON.parse(buffer.toString('utf8')), jsonError: false };
  } catch {
    return { json: null, jsonError: true };
  }
}

function loggedBody(buffer, json, jsonError) {
  if (buffer.length === 0) return null;
  if (!jsonError) return json;
  return buffer.toString('utf8');
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

function answerFromError(error) {
  if (error instanceof ApiError) return { status: error.status, headers: error.headers, json: error.body };
  return { status: 500, json: { code: 'standin_error', message: String(error?.stack ?? error) } };
}

function faultAnswer(fault) {
  if (fault.body === undefined) {
    return { status: fault.status, json: { code: `fault_${fault.status}`, message: `Injected fault ${fault.status}` } };
  }
  if (typeof fault.body === 'string') return { status: fault.status, headers: { 'Content-Type': 'text/plain' }, body: fault.body };
  return { status: fault.status, json: fault.body };
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// options: { name, log, faults, routeOf(method, path) -> route, handle(request) -> answer,
//            cors(origin, isPreflight, requestHeaders) -> headers, isOffline() }
export function createHttpServer({ name, log, faults, routeOf, handle, cors, isOffline }) {
  const sockets = new Set();
  let opened = 0;
  const serials = new WeakMap(); // socket -> its number in accept order, from 1
  const server = createServer(async (req, res) => {
    if (isOffline()) {
      req.socket.destroy();
      return;
    }
    const url = new URL(req.url, 'http://standin.invalid');
    const rawBody = await readBody(req).catch(() => Buffer.alloc(0));
    const { json, jsonError } = parseJson(rawBody);
    const { route, service, subpath } = routeOf(req.method, url.pathname);
    const entry = log.record({
      server: name,
      method: req.method,
      path: url.pathname,
      query: url.searchParams,
      search: url.search,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      body: loggedBody(rawBody, json, jsonError),
      rawBody: rawBody.toString('utf8'),
      route,
      connection: serials.get(req.socket),
      at: performance.now(),
    });
    res.on('close', () => {
      entry.doneAt = performance.now();
    });
    const preflight = req.method === 'OPTIONS';
    const fault = faults.take(route, preflight ? (req.headers['access-control-request-method'] ?? 'OPTIONS') : req.method, {
      preflight,
    });
    if (fault?.offline) {
      entry.status = 0;
      req.socket.destroy();
      return;
    }
    if (fault?.delayMs) await sleep(fault.delayMs);
    if (fault?.jitterMs) await sleep(Math.random() * fault.jitterMs);
    const corsHeaders = fault?.noCors ? {} : cors(req.headers.origin, preflight, req.headers['access-control-request-headers']);
    if (preflight) {
      entry.status = 200;
      res.writeHead(200, { ...corsHeaders, 'Content-Length': '0' });
      res.end();
      return;
    }
    const request = {
      method: req.method,
      path: url.pathname,
      service,
      route: subpath,
      query: url.searchParams,
      headers: req.headers,
      rawBody,
      json,
      jsonError,
    };
    let answer;
    if (fault?.status) answer = faultAnswer(fault);
    else {
      try {
        answer = await handle(request);
      } catch (error) {
        answer = answerFromError(error);
      }
    }
    entry.status = answer.status;
    await writeAnswer(req, res, answer, corsHeaders, fault);
  });
  server.on('connection', (socket) => {
    if (isOffline()) {
      socket.destroy();
      return;
    }
    opened += 1;
    serials.set(socket, opened);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  return {
    server,
    /** Connections accepted so far. */
    connectionsOpened: () => opened,
    async listen(port) {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
      return server.address().port;
    },
    async close() {
      await new Promise((resolve) => {
        server.close(() => resolve());
        for (const socket of sockets) socket.destroy();
      });
    },
  };
}

async function writeAnswer(req, res, answer, corsHeaders, fault) {
  const headers = { ...corsHeaders, ...(answer.headers ?? {}) };
  let body = null;
  if (answer.json !== undefined) {
    body = Buffer.from(JSON.stringify(answer.json), 'utf8');
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
      headers['Content-Type'] = 'application/json; charset=utf-8';
    }
  } else if (answer.body !== undefined) {
    body = Buffer.isBuffer(answer.body) ? answer.body : Buffer.from(String(answer.body), 'utf8');
  }
  if (fault?.malformedJson) {
    body = malformed(body);
    headers['Content-Type'] = 'application/json; charset=utf-8';
  }
  const resetAt = fault?.reset === undefined || fault.reset === false ? null : fault.reset;
  const isHead = req.method === 'HEAD';
  if (answer.stream) {
    headers['Content-Length'] = String(answer.length);
    res.writeHead(answer.status, headers);
    if (isHead) return res.end();
    const source = answer.stream();
    if (resetAt !== null) {
      const limit = resetAt === true ? Math.floor(answer.length / 2) : resetAt;
      await writeLimited(source, res, limit);
      res.socket?.destroy();
      return;
    }
    if (fault?.bytesPerSecond) await writePaced(source, res, fault.bytesPerSecond);
    else await pipeline(source, res).catch(() => res.destroy());
    return;
  }
  if (!answer.keepLength) headers['Content-Length'] = String(body ? body.length : 0);
  res.writeHead(answer.status, headers);
  if (resetAt !== null) {
    const limit = resetAt === true ? Math.floor((body?.length ?? 0) / 2) : resetAt;
    res.write(body ? body.subarray(0, limit) : Buffer.alloc(0), () => res.socket?.destroy());
    return;
  }
  if (isHead || !body) return res.end();
  if (fault?.bytesPerSecond) return writePaced([body], res, fault.bytesPerSecond);
  res.end(body);
}

// Writes the chunks of `source` at `bytesPerSecond`, a tenth of that every 100 ms.
async function writePaced(source, res, bytesPerSecond) {
  const step = Math.max(1, Math.floor(bytesPerSecond / 10));
  try {
    for await (const chunk of source) {
      for (let at = 0; at < chunk.length; at += step) {
        if (res.destroyed) return;
        await new Promise((resolve) => res.write(chunk.subarray(at, at + step), resolve));
        await sleep(100);
      }
    }
    res.end();
  } catch {
    res.destroy();
  } finally {
    source.destroy?.();
  }
}

// A body that does not parse as JSON: the first half of the answer, or an opened object.
function malformed(body) {
  let cut = body ? body.subarray(0, Math.floor(body.length / 2)) : Buffer.alloc(0);
  let parses = true;
  try {
    JSON.parse(cut.toString('utf8'));
  } catch {
    parses = false;
  }
  if (parses || cut.length === 0) cut = Buffer.concat([cut, Buffer.from('{"', 'utf8')]);
  return cut;
}

async function writeLimited(source, res, limit) {
  let sent = 0;
  for await (const chunk of source) {
    if (sent >= limit) break;
    const part = chunk.subarray(0, limit - sent);
    sent += part.length;
    await new Promise((resolve) => res.write(part, resolve));
  }
  source.destroy?.();
}
