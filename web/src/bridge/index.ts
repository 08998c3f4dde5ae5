// The only code that talks to the native side. Everything else imports from here.
// The transport is injectable so logic tests can run against a Node host; in
// the desktop window the host's own transport is found on first use.

import { bounded, type CallScope } from './bound';
import { deliverChannelMessage } from './channel';
import { detectNativeTransport } from './native';
import { describeCall } from './steps';

export type { CallScope } from './bound';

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

/**
 * A command's answer. Under a scope the wait is bounded and ends at once when
 * the scope's signal fires (see `bounded`).
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}, scope?: CallScope): Promise<T> {
  return bounded(current().invoke(command, withOwner(args, scope)), describeCall(command, args), scope) as Promise<T>;
}

/** The owner travels with the call's arguments; the host takes it off before the command sees them. */
function withOwner(args: Record<string, unknown>, scope: CallScope | undefined): Record<string, unknown> {
  return scope?.owner === undefined ? args : { ...args, [OWNER_ARG]: scope.owner };
}

export const OWNER_ARG = '__owner';

/** A new owner for the calls of one piece of work, made by the host in this page's work. */
export function newOwner(scope?: CallScope): Promise<number> {
  return invoke<number>('plugin:work|new_owner', {}, scope);
}

/**
 * Ends an owner: the host refuses its calls from now on, and answers once
 * none of them can still write (a write past its last check has landed).
 */
export function endOwner(owner: number, scope?: CallScope): Promise<void> {
  return invoke<null>('plugin:work|end_owner', { owner }, scope).then(() => undefined);
}

export function invokeBinary(
  command: string,
  args: Record<string, unknown>,
  body?: Uint8Array,
  scope?: CallScope,
): Promise<Uint8Array> {
  return bounded(current().invokeBinary(command, withOwner(args, scope), body), describeCall(command, args), scope);
}

export function convertFileSrc(path: string, kind: FileKind = 'image'): string {
  return current().fileUrl(path, kind);
}
