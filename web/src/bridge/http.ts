import { invoke, invokeBinary } from './index';

// fetch() through the native HTTP client (scope-checked there), for the
// edge-function and media-download fallback.

interface FetchSendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export interface HostRequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export async function hostFetch(url: string, init: HostRequestInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw new DOMException('The operation was aborted.', 'AbortError');
  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: init.method ?? 'GET',
      url,
      headers: Object.entries(init.headers ?? {}),
      data: init.body ?? null,
    },
  });
  const onAbort = () => void invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    const answer = await invoke<FetchSendAnswer>('plugin:http|fetch_send', { rid });
    const body = await invokeBinary('plugin:http|fetch_read_body', { rid: answer.rid });
    const nullBody = [101, 103, 204, 205, 304].includes(answer.status);
    return new Response(nullBody ? null : (body as BodyInit), {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
