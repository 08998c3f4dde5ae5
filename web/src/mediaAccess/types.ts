import type { Backend } from '../backend';

/** The backend client and the endpoint it was made for (the host HTTP fallback needs both). */
export interface BackendAccess {
  client: Backend;
  /** `backend_url`: the backend's base address, without a trailing "/". */
  url: string;
  /** `anon_key`: the backend's public key. */
  anonKey: string;
}

/** The members of a `case_photos` or `case_videos` row that retrieval and decryption read. */
export interface MediaRow {
  id?: unknown;
  file_path?: unknown;
  is_encrypted?: unknown;
  encrypted_file_key?: unknown;
  file_key_iv?: unknown;
  encrypted_aad?: unknown;
  [key: string]: unknown;
}
