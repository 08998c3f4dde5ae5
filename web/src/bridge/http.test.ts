import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from './index';
import { hostDownloadToFile, hostFetch } from './http';

/** A host whose transfer would run to its end unless cancelled; `abortDuring` is aborted while "fetch" is answered. */
function hostAbortingDuringFetch(abortDuring: AbortController) {
  const commands: string[] = [];
  const transport: Transport = {
    invoke(command) {
      commands.push(command);
      if (command === 'plugin:http|fetch') {
        abortDuring.abort();
        return Promise.resolve(7);
      }
      if (command === 'plugin:http|fetch_send')
        return Promise.resolve({ status: 200, statusText: 'OK', url: '', headers: [], rid: 7 });
      return Promise.resolve(null);
    },
    invokeBinary(command) {
      commands.push(command);
      const answer = command === 'plugin:http|fetch_to_file' ? '{"status":200,"statusText":"OK","size":3}' : 'abc';
      return Promise.resolve(new TextEncoder().encode(answer));
    },
    fileUrl: () => '',
  };
  return { transport, commands };
}

describe('host transfers', () => {
  afterEach(() => setTransport(null));

  it.each([
    ['a fetch', (signal: AbortSignal) => hostFetch('http://127.0.0.1:1/x', { signal })],
    [
      'a download into a file',
      (signal: AbortSignal) => hostDownloadToFile('http://127.0.0.1:1/x', '/f', undefined, { signal }),
    ],
  ])('%s stopped while its request is being made is cancelled and never transferred', async (_, start) => {
    const controller = new AbortController();
    const host = hostAbortingDuringFetch(controller);
    setTransport(host.transport);
    await expect(start(controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
    expect(host.commands).toEqual(['plugin:http|fetch', 'plugin:http|fetch_cancel']);
  });
});
