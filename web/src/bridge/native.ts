// The transport to the desktop host: JSON calls through the window's script
// message handler, binary calls through the host's web-process extension
// (`window.__webview_binary`, bytes in shared memory) or, without it, the
// loopback endpoint, videos through the loopback endpoint, photos through the
// "asset" scheme. The host injects both into the top-level page only.

import type { FileKind, Transport } from './index';

/** What the host injects as `window.__webview`. */
export interface NativeHost {
  /** "http://127.0.0.1:<port>/<secret>": the loopback endpoint for this window. */
  loopback: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  onChannel: ((id: number, message: unknown) => void) | null;
}

interface Answer {
  ok: boolean;
  value: unknown;
}

/**
 * What the host's web-process extension defines as `window.__webview_binary`:
 * a binary answer arrives as bytes, any other as the bridge's answer envelope.
 */
export type BinaryCall = (command: string, args: string, body?: Uint8Array) => Promise<Uint8Array | Answer>;

const isAnswer = (v: unknown): v is Answer =>
  typeof v === 'object' && v !== null && typeof (v as Answer).ok === 'boolean' && 'value' in v;

/** Error texts pass through unchanged; the host sends them as JSON. */
function binaryError(bytes: Uint8Array, status: number): unknown {
  const text = new TextDecoder().decode(bytes);
  try {
    return JSON.parse(text);
  } catch {
    return text || `the host answered HTTP ${status}`;
  }
}

/** A JSON answer on the binary path is its text, as the loopback endpoint sends it. */
async function viaExtension(call: BinaryCall, command: string, args: Record<string, unknown>, body?: Uint8Array) {
  const answer = await call(command, JSON.stringify(args), body);
  if (answer instanceof Uint8Array) return answer;
  if (!isAnswer(answer)) throw `Command ${command} got no answer from the host`;
  if (!answer.ok) throw answer.value;
  return new TextEncoder().encode(JSON.stringify(answer.value ?? null));
}

export function createNativeTransport(
  host: NativeHost,
  fetchImpl: typeof fetch = fetch,
  binary?: BinaryCall,
): Transport {
  return {
    async invoke(command, args) {
      const answer = await host.invoke(command, args);
      if (!isAnswer(answer)) throw `Command ${command} got no answer from the host`;
      if (!answer.ok) throw answer.value;
      return answer.value;
    },
    async invokeBinary(command, args, body) {
      if (binary) return viaExtension(binary, command, args, body);
      const response = await fetchImpl(`${host.loopback}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'X-Invoke-Args': encodeURIComponent(JSON.stringify(args)) },
        body: (body ?? new Uint8Array(0)) as BodyInit,
      });
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (!response.ok) throw binaryError(bytes, response.status);
      return bytes;
    },
    fileUrl(path: string, kind: FileKind) {
      const encoded = encodeURIComponent(path);
      return kind === 'video' ? `${host.loopback}/media/${encoded}` : `asset://localhost/${encoded}`;
    },
  };
}

/** The host's transport when this page runs in the desktop window, else null. */
export function detectNativeTransport(
  deliver: (id: number, message: unknown) => void,
  scope: {
    __webview?: NativeHost;
    __webview_binary?: BinaryCall;
    webkit?: { messageHandlers?: unknown };
  } = globalThis as never,
): Transport | null {
  const host = scope.__webview;
  if (!host || !scope.webkit?.messageHandlers) return null;
  host.onChannel = deliver;
  return createNativeTransport(host, fetch, scope.__webview_binary);
}
