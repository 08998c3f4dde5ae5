// The only code that talks to the native side. Everything else imports from here.
// The transport is injectable so logic tests can run against a Node host; in
// the desktop window the host's own transport is found on first use.

import { deliverChannelMessage } from './channel';
import { detectNativeTransport } from './native';

export type FileKind = 'image' | 'video';

export interface Transport {
  /** A command with one JSON object of arguments; resolves its JSON answer, rejects with its error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** A command on the binary path: optional raw body out, raw bytes back. */
  invokeBinary(command: string, args: Record<string, unknown>, body?: Uint8Array): Promise<Uint8Array>;
  /** A URL under which the window can show a local file (photos through "asset", videos through the media endpoint). */
  fileUrl(path: string, kind: FileKind): string;
}

let transport: Transport | null = null;

export function setTransport(t: Transport | null): void {
  transport = t;
}

function current(): Transport {
  transport ??= detectNativeTransport(deliverChannelMessage);
  if (!transport) throw new Error('no native bridge');
  return transport;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(command, args) as Promise<T>;
}

export function invokeBinary(command: string, args: Record<string, unknown>, body?: Uint8Array): Promise<Uint8Array> {
  return current().invokeBinary(command, args, body);
}

export function convertFileSrc(path: string, kind: FileKind = 'image'): string {
  return current().fileUrl(path, kind);
}
