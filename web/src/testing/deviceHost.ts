// A node host for the device tests, with native command handlers that record their order.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTransport } from '../bridge';
import { createNodeHost, type NodeHost } from './nodeHost';

export function deviceHost(): NodeHost {
  const host = createNodeHost(mkdtempSync(join(tmpdir(), 'kavlor-devices-')));
  setTransport(host);
  return host;
}

/** The native commands called, in order. */
export const nativeCalls = (host: NodeHost) => host.calls.filter((c) => !c.command.startsWith('plugin:'));

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
