// The signed-in user's profile, read from the backend's `profiles` table.
import { getBackend, type Backend } from '../backend';

export interface ProfileRecord {
  full_name: string | null;
  full_name_aad: string | null;
  phone: string | null;
  phone_aad: string | null;
  email: string | null;
  secondary_email: string | null;
  is_encrypted: boolean;
  specialty_name: string | null;
}

export const PROFILE_SELECT =
  'full_name, full_name_aad, phone, phone_aad, email, secondary_email, is_encrypted, specialties(name)';

const textOrNull = (v: unknown): string | null => (v === null || v === undefined ? null : String(v));

/** The record of a `profiles` row as received; the name and phone fields stay as stored. */
export function toProfileRecord(row: Record<string, unknown>): ProfileRecord {
  const embedded: unknown = Array.isArray(row.specialties) ? row.specialties[0] : row.specialties;
  const specialty = typeof embedded === 'object' && embedded !== null ? (embedded as { name?: unknown }).name : null;
  return {
    full_name: textOrNull(row.full_name),
    full_name_aad: textOrNull(row.full_name_aad),
    phone: textOrNull(row.phone),
    phone_aad: textOrNull(row.phone_aad),
    email: textOrNull(row.email),
    secondary_email: textOrNull(row.secondary_email),
    is_encrypted: row.is_encrypted === true,
    specialty_name: textOrNull(specialty),
  };
}

/**
 * Reads the user's one `profiles` row and hands its record to `setProfile`.
 * Never fails: an error, no row or several rows leave the profile as it is.
 */
export async function loadProfile(
  userId: string,
  setProfile: (profile: ProfileRecord) => void,
  backend: Backend = getBackend(),
): Promise<void> {
  try {
    const { data, error } = await backend
      .from('profiles')
      .select(PROFILE_SELECT)
      .eq('id', userId)
      .single()
      .retry(false);
    if (error || typeof data !== 'object' || data === null || Array.isArray(data)) return;
    setProfile(toProfileRecord(data));
  } catch {
    // No connection: nothing is shown, and the next sign-in reads it again.
  }
}
