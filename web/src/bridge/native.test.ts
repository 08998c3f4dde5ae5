import { describe, expect, it, vi } from 'vitest';
import { createNativeTransport, detectNativeTransport, type NativeHost } from './native';

function host(answer: unknown): NativeHost & { calls: unknown[] } {
  const calls: unknown[] = [];
  return {
    loopback: 'http://127.0.0.1:4567/secret',
    onChannel: null,
    calls,
    invoke: (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(answer);
    },
  };
}

describe('native transport', () => {
  it('unwraps answers and rejects with the host error value unchanged', async () => {
    await expect(createNativeTransport(host({ ok: true, value: { a: 1 } })).invoke('x', {})).resolves.toEqual({ a: 1 });
    await expect(createNativeTransport(host({ ok: true, value: null })).invoke('x', {})).resolves.toBeNull();
    await expect(
      createNativeTransport(host({ ok: false, value: 'Command plugin:fs|size not allowed by ACL' })).invoke(
        'plugin:fs|size',
        {},
      ),
    ).rejects.toBe('Command plugin:fs|size not allowed by ACL');
    // A host that never answers resolves the message to undefined: that is a rejection, not a hang.
    await expect(createNativeTransport(host(undefined)).invoke('list_cases', {})).rejects.toBe(
      'Command list_cases got no answer from the host',
    );
  });

  it('sends binary calls to the loopback endpoint with the raw body and JSON arguments', async () => {
    const fetchImpl = vi.fn(async () => new Response(new Uint8Array([9, 8, 7])));
    const t = createNativeTransport(host(null), fetchImpl);
    const bytes = await t.invokeBinary('plugin:fs|write_file', { path: '/h/a b.bin' }, new Uint8Array([1, 2]));
    expect([...bytes]).toEqual([9, 8, 7]);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:4567/secret/ipc/plugin%3Afs%7Cwrite_file');
    expect(init.method).toBe('POST');
    expect(decodeURIComponent((init.headers as Record<string, string>)['X-Invoke-Args'])).toBe('{"path":"/h/a b.bin"}');
    expect([...(init.body as Uint8Array)]).toEqual([1, 2]);
  });

  it('rejects binary calls with the error text the host sent', async () => {
    const refuse = async () => new Response(JSON.stringify('forbidden path: /etc/x'), { status: 400 });
    const t = createNativeTransport(host(null), refuse);
    await expect(t.invokeBinary('plugin:fs|write_file', { path: '/etc/x' })).rejects.toBe('forbidden path: /etc/x');
  });

  it('prefers the extension for binary calls and reads its answers as the loopback ones', async () => {
    const fetchImpl = vi.fn();
    const calls: unknown[] = [];
    const answers: (Uint8Array | { ok: boolean; value: unknown })[] = [
      new Uint8Array([5, 6]),
      { ok: true, value: null },
      { ok: false, value: 'Command plugin:fs|size not allowed by ACL' },
    ];
    const binary = async (command: string, args: string, body?: Uint8Array) => {
      calls.push([command, args, body && [...body]]);
      return answers.shift()!;
    };
    const t = createNativeTransport(host(null), fetchImpl, binary);
    expect([...(await t.invokeBinary('plugin:http|fetch_read_body', { rid: 3 }))]).toEqual([5, 6]);
    const written = await t.invokeBinary('plugin:fs|write_file', { path: '/h/a.bin' }, new Uint8Array([1, 2]));
    expect(new TextDecoder().decode(written)).toBe('null');
    await expect(t.invokeBinary('plugin:fs|size', { path: '/h/a.bin' })).rejects.toBe(
      'Command plugin:fs|size not allowed by ACL',
    );
    expect(calls).toEqual([
      ['plugin:http|fetch_read_body', '{"rid":3}', undefined],
      ['plugin:fs|write_file', '{"path":"/h/a.bin"}', [1, 2]],
      ['plugin:fs|size', '{"path":"/h/a.bin"}', undefined],
    ]);
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('encodes the whole path as one component for photos and videos', () => {
    const t = createNativeTransport(host(null));
    expect(t.fileUrl('/home/u/Case 1/photos/a#1.jpg', 'image')).toBe(
      'asset://localhost/%2Fhome%2Fu%2FCase%201%2Fphotos%2Fa%231.jpg',
    );
    expect(t.fileUrl('/home/u/v.mp4', 'video')).toBe('http://127.0.0.1:4567/secret/media/%2Fhome%2Fu%2Fv.mp4');
  });

  it('is found only inside the desktop window, and wires host messages to channels', () => {
    const deliver = vi.fn();
    expect(detectNativeTransport(deliver, {})).toBeNull();
    const h = host(null);
    expect(detectNativeTransport(deliver, { __webview: h })).toBeNull();
    expect(detectNativeTransport(deliver, { __webview: h, webkit: { messageHandlers: {} } })).not.toBeNull();
    h.onChannel?.(3, { event: 'Finished' });
    expect(deliver).toHaveBeenCalledWith(3, { event: 'Finished' });
  });
});
