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

export { deferred } from './async';
