// The deadline a call carries: a signal that ends the wait at once (a stop,
// a failure elsewhere) and a bound on waiting for the answer. Every bridge
// call and backend request of a run passes here, so a host or a backend that
// never answers cannot hold it.

/** What a call waits under. */
export interface CallScope {
  /** Fires when the caller no longer wants the answer. */
  readonly signal: AbortSignal;
  /** How long the answer may take, in ms; Infinity: as long as it takes (the signal alone ends it). */
  readonly boundMs: number;
  /**
   * The work the calls belong to, as the host knows it: once the page has
   * ended it (`endOwner`), the host refuses its calls and writes nothing more for it.
   */
  readonly owner?: number;
}

/** The bound passed without an answer; names what was waited for. */
export class NoAnswerError extends Error {
  constructor(step: string, ms: number) {
    super(`no answer for ${duration(ms)} while ${step}`);
    this.name = 'NoAnswerError';
  }
}

export function duration(ms: number): string {
  const minutes = ms / 60000;
  if (Number.isInteger(minutes)) return minutes === 1 ? '1 minute' : `${minutes} minutes`;
  return `${ms} ms`;
}

/** Why `signal` fired, as a rejection value. */
export function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

/**
 * Settles as `call` does, or rejects at once when the scope's signal fires
 * (with its reason) or the bound passes (a `NoAnswerError` naming `step`).
 * `onGiveUp` is told when the wait is given up on while the call is open.
 * Without a scope, `call` itself.
 */
export function bounded<T>(
  call: Promise<T>,
  step: string,
  scope: CallScope | undefined,
  onGiveUp?: () => void,
): Promise<T> {
  if (!scope) return call;
  const { signal, boundMs } = scope;
  return new Promise<T>((resolve, reject) => {
    let open = true;
    const giveUp = (reason: unknown) => {
      if (!open) return;
      open = false;
      cleanup();
      onGiveUp?.();
      reject(reason);
    };
    const onAbort = () => giveUp(abortReason(signal));
    const timer = Number.isFinite(boundMs)
      ? setTimeout(() => giveUp(new NoAnswerError(step, boundMs)), boundMs)
      : undefined;
    const cleanup = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    if (signal.aborted) onAbort();
    call.then(
      (value) => {
        if (!open) return;
        open = false;
        cleanup();
        resolve(value);
      },
      (error: unknown) => {
        if (!open) return;
        open = false;
        cleanup();
        reject(error);
      },
    );
  });
}

/**
 * A backend request under the scope: `request` gets a signal that fires with
 * the scope's, or with a `NoAnswerError` naming `step` once the bound passes;
 * the wait ends then even when the library does not heed the signal, and an
 * answer that came with the signal fired (libraries turn an abort into an
 * error answer) rejects with its reason. Without a scope, `request` as is.
 */
export async function boundedRequest<T>(
  scope: CallScope | undefined,
  step: string,
  request: (signal?: AbortSignal) => PromiseLike<T>,
): Promise<T> {
  if (!scope) return request();
  const controller = new AbortController();
  const { boundMs } = scope;
  const timer = Number.isFinite(boundMs)
    ? setTimeout(() => controller.abort(new NoAnswerError(step, boundMs)), boundMs)
    : undefined;
  const onAbort = () => controller.abort(abortReason(scope.signal));
  if (scope.signal.aborted) onAbort();
  else scope.signal.addEventListener('abort', onAbort, { once: true });
  const { signal } = controller;
  try {
    const value = await bounded(Promise.resolve(request(signal)), step, { signal, boundMs: Infinity });
    if (signal.aborted) throw abortReason(signal);
    return value;
  } finally {
    clearTimeout(timer);
    scope.signal.removeEventListener('abort', onAbort);
  }
}
