// Edge-function calls through the backend client, with one more try through
// the host's HTTP command; the data key; signed download URLs.
import { NoAnswerError, boundedRequest, type CallScope } from '../bridge/bound';
import { hostFetch } from '../bridge/http';
import { errorText, excerpt } from '../errorText';
import { decodeBase64Field } from './base64';
import { importDecryptionKey } from './crypto';
import type { BackendAccess } from './types';

export const FALLBACK_FAILED = 'native HTTP fallback failed';

export function parseJsonResponse(text: string, label: string): unknown {
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`${label}: response was not valid JSON`);
  }
}

async function callThroughHost(
  access: BackendAccess,
  name: string,
  body: unknown,
  label: string,
  signal?: AbortSignal,
): Promise<unknown> {
  const { data } = await access.client.auth.getSession();
  const token = data.session?.access_token;
  if (!token) throw new Error(`${label}: no active Supabase session`);
  const response = await hostFetch(`${access.url}/functions/v1/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, apikey: access.anonKey, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  const parsed = parseJsonResponse(await response.text(), label);
  if (!response.ok) {
    const error = typeof parsed === 'object' && parsed !== null ? (parsed as { error?: unknown }).error : undefined;
    throw new Error(
      typeof error === 'string' && error !== ''
        ? excerpt(error)
        : `${label}: Edge Function returned HTTP ${response.status}`,
    );
  }
  return parsed;
}

/**
 * POSTs `body` (an empty object when absent) to the edge function and answers
 * its JSON; under `scope` (see `boundedRequest`) both tries together.
 */
export function callEdgeFunction(
  access: BackendAccess,
  name: string,
  body: Record<string, unknown> | undefined,
  label: string,
  scope?: CallScope,
): Promise<unknown> {
  return boundedRequest(scope, `calling ${name}`, async (signal) => {
    const payload = body ?? {};
    const answer: { data: unknown; error: unknown } = await access.client.functions.invoke(name, {
      method: 'POST',
      body: payload,
      signal,
    });
    if (!answer.error) return answer.data;
    if (signal?.aborted) throw signal.reason;
    try {
      return await callThroughHost(access, name, payload, label, signal);
    } catch (e) {
      if (signal?.aborted) throw signal.reason;
      throw new Error(`${errorText(answer.error)}; ${FALLBACK_FAILED}: ${errorText(e)}`);
    }
  });
}

/** The download URL of a sign function's answer. */
export function signedUrlOf(answer: unknown, label: string): string {
  const members = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const url =
    members.download_url !== undefined && members.download_url !== null ? members.download_url : members.signed_url;
  if (typeof url !== 'string' || url === '') throw new Error(`${label}: signed download URL missing`);
  return url;
}

const DATA_KEY_BYTES = 32;

/** The user's data key, or null when the backend holds none. */
export async function fetchDataKey(access: BackendAccess, scope?: CallScope): Promise<CryptoKey | null> {
  try {
    const answer = await callEdgeFunction(access, 'get-user-dek', undefined, 'DEK fetch', scope);
    const dek = typeof answer === 'object' && answer !== null ? (answer as { dek?: unknown }).dek : undefined;
    if (typeof dek !== 'string' || dek === '') return null;
    const bytes = decodeBase64Field(dek, 'dek');
    if (bytes.length !== DATA_KEY_BYTES) {
      throw new Error(`Invalid DEK length: expected ${DATA_KEY_BYTES} bytes, got ${bytes.length}`);
    }
    return await importDecryptionKey(bytes);
  } catch (e) {
    if (scope?.signal.aborted || e instanceof NoAnswerError) throw e;
    throw new Error(
      `DEK fetch failed: ${errorText(e)}. Backup found encrypted media with complete metadata, so it needs the DEK to decrypt those files.`,
    );
  }
}
