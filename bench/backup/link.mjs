// A modelled internet link in front of the stand-in's ports, in a worker thread
// of its own: each direction has a one-way delay and one bandwidth shared by
// all connections, and a new connection's first bytes wait for its set-up round
// trips (TCP + TLS). Each chunk is queued with its due time, so the delay does
// not cap throughput; a source is paused while the link's queue holds more than
// QUEUE_MS of sending.
import { connect, createServer } from 'node:net';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const QUEUE_MS = 10;
// Bytes a receiving socket may buffer before its sender is paused.
const TARGET_BUFFER = 4 << 20;

/** Pauses a socket while any reason holds it. */
function holder(socket) {
  const reasons = new Set();
  return {
    holds: (reason) => reasons.has(reason),
    hold(reason) {
      if (reasons.size === 0) socket.pause();
      reasons.add(reason);
    },
    release(reason) {
      if (reasons.delete(reason) && reasons.size === 0) socket.resume();
    },
  };
}

/** One direction of the link: chunks leave in order, each at its due time. */
function direction({ bytesPerMs, oneWayMs }) {
  let free = 0; // when the link has sent what is queued
  const queue = [];
  let timer = null;
  const busy = []; // [start, end] spans of sending, merged
  const waiting = new Set(); // holders paused by this direction's queue
  let resumeTimer = null;

  const deliver = () => {
    timer = null;
    const now = performance.now();
    while (queue.length > 0 && queue[0].due <= now + 0.5) queue.shift().deliver();
    if (queue.length > 0) timer = setTimeout(deliver, queue[0].due - now);
  };
  const schedule = (item) => {
    if (queue.length === 0 && item.due <= performance.now()) return item.deliver();
    queue.push(item);
    timer ??= setTimeout(deliver, Math.max(0, item.due - performance.now()));
  };
  const resumeWaiting = () => {
    resumeTimer = null;
    if (free - performance.now() > QUEUE_MS) {
      resumeTimer = setTimeout(resumeWaiting, free - performance.now() - QUEUE_MS);
      return;
    }
    for (const h of waiting) h.release('link');
    waiting.clear();
  };

  return {
    busy,
    /** Sends `chunk` from the socket that `from` holds; `deliver` runs when it arrives. */
    send(bytes, from, deliverChunk) {
      const now = performance.now();
      const start = Math.max(now, free);
      free = start + bytes / bytesPerMs;
      if (bytes > 0) {
        const last = busy.at(-1);
        if (last && start <= last[1]) last[1] = free;
        else busy.push([start, free]);
      }
      schedule({ due: free + oneWayMs, deliver: deliverChunk });
      if (from && free - now > QUEUE_MS) {
        from.hold('link');
        waiting.add(from);
        resumeTimer ??= setTimeout(resumeWaiting, free - now - QUEUE_MS);
      }
    },
  };
}

function serve({ rttMs, mbit, setupRoundTrips, ports }) {
  const bytesPerMs = mbit ? (mbit * 1e6) / 8 / 1000 : Infinity;
  const up = direction({ bytesPerMs, oneWayMs: rttMs / 2 });
  const down = direction({ bytesPerMs, oneWayMs: rttMs / 2 });
  const opened = Object.fromEntries(ports.map(({ listen }) => [listen, 0]));

  // Carries `source`'s bytes over `link` to `target`, the end of stream after them.
  const carry = (source, sourceHolder, target, targetHolder, link) => {
    source.on('data', (chunk) =>
      link.send(chunk.length, sourceHolder, () => {
        if (target.destroyed) return;
        target.write(chunk);
        if (target.writableLength > TARGET_BUFFER && !sourceHolder.holds('target')) {
          sourceHolder.hold('target');
          target.once('drain', () => sourceHolder.release('target'));
        }
      }),
    );
    source.on('end', () => link.send(0, null, () => target.end()));
    source.on('error', () => target.destroy());
    source.on('close', () => link.send(0, null, () => target.destroySoon()));
  };

  const servers = ports.map(({ listen, target }) =>
    createServer({ allowHalfOpen: true, noDelay: true }, (client) => {
      opened[listen] += 1;
      const server = connect({ port: target, host: '127.0.0.1', allowHalfOpen: true, noDelay: true });
      const clientHolder = holder(client);
      const serverHolder = holder(server);
      // The client's first bytes leave once the set-up round trips are over.
      clientHolder.hold('setup');
      setTimeout(() => clientHolder.release('setup'), setupRoundTrips * rttMs);
      carry(client, clientHolder, server, serverHolder, up);
      carry(server, serverHolder, client, clientHolder, down);
    }).listen(listen, '127.0.0.1'),
  );
  Promise.all(servers.map((s) => new Promise((resolve) => s.once('listening', resolve)))).then(() =>
    parentPort.postMessage({ ready: true }),
  );
  parentPort.on('message', (message) => {
    if (message === 'stats') {
      // Times as epoch milliseconds, comparable across threads.
      const epoch = ([a, b]) => [performance.timeOrigin + a, performance.timeOrigin + b];
      parentPort.postMessage({ stats: { opened: { ...opened }, downBusy: down.busy.map(epoch) } });
    }
  });
}

if (!isMainThread && workerData?.link) serve(workerData.link);

/**
 * Starts the link: `ports` [{ listen, target }], `rttMs`, `mbit` (0: no limit),
 * `setupRoundTrips`. `stats()` answers the connections opened per listening
 * port and the spans (epoch ms) in which the link toward the client was sending.
 */
export async function startLink(link) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { link } });
  await new Promise((resolve, reject) => {
    worker.once('error', reject);
    worker.once('message', resolve);
  });
  return {
    stats: () =>
      new Promise((resolve) => {
        const answer = (message) => {
          if (!message.stats) return;
          worker.off('message', answer);
          resolve(message.stats);
        };
        worker.on('message', answer);
        worker.postMessage('stats');
      }),
    stop: () => worker.terminate(),
  };
}

/** Share of the span [from, to] (epoch ms) in which none of `busy` covers. */
export function idleShare(busy, from, to) {
  let covered = 0;
  for (const [a, b] of busy) covered += Math.max(0, Math.min(b, to) - Math.max(a, from));
  return to > from ? 1 - covered / (to - from) : 0;
}
