// The profile read against the stand-in, with the real backend client.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createBackend, type Backend } from '../backend';
import { startStandin, type Standin } from '../testing/standin';
import { loadProfile, toProfileRecord, type ProfileRecord } from './profile';

let standin: Standin;
let client: Backend;
let userId: string;

beforeAll(async () => {
  standin = await startStandin({ seed: 3 });
  client = createBackend({ supabaseUrl: standin.url, anonKey: standin.anonKey });
  const account = standin.accounts[0];
  const { data, error } = await client.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  userId = data.session.user.id;
});

afterAll(async () => {
  await client.auth.signOut();
  await standin.close();
});

afterEach(() => {
  standin.faults.clear();
  standin.setOffline(false);
});

async function load(id = userId): Promise<ProfileRecord[]> {
  const received: ProfileRecord[] = [];
  await loadProfile(id, (p) => received.push(p), client);
  return received;
}

describe('loadProfile', () => {
  it('reads the signed-in user’s row with its speciality', async () => {
    const row = (standin.tables.profiles as Record<string, unknown>[]).find((p) => p.id === userId)!;
    const specialty = (standin.tables.specialties as Record<string, unknown>[]).find((s) => s.id === row.specialty_id);
    standin.log.clear();
    expect(await load()).toEqual([
      {
        full_name: row.full_name ?? null,
        full_name_aad: row.full_name_aad ?? null,
        phone: row.phone ?? null,
        phone_aad: row.phone_aad ?? null,
        email: row.email ?? null,
        secondary_email: row.secondary_email ?? null,
        is_encrypted: row.is_encrypted === true,
        specialty_name: (specialty?.name as string | undefined) ?? null,
      },
    ]);
    const [request] = standin.log.forRoute('rest:profiles', 'GET');
    expect(request.query.get('select')).toBe(
      'full_name,full_name_aad,phone,phone_aad,email,secondary_email,is_encrypted,specialties(name)',
    );
    expect(request.query.get('id')).toBe(`eq.${userId}`);
  });

  it.each([
    ['no row for the id', () => undefined, '00000000-0000-4000-8000-000000000000'],
    ['an error answer', () => standin.faults.set('rest:profiles', { status: 500, body: { message: 'x' } }), undefined],
    ['a cut connection', () => standin.faults.set('rest:profiles', { reset: true }), undefined],
    ['no connection', () => standin.setOffline(true), undefined],
  ])('leaves the profile as it is on %s, after one request', async (_, fault, id) => {
    fault();
    standin.log.clear();
    expect(await load(id)).toEqual([]);
    expect(standin.log.forRoute('rest:profiles', 'GET').length).toBeLessThanOrEqual(1);
  });
});

describe('toProfileRecord', () => {
  it('copies the fields as received, with defaults for absent ones', () => {
    expect(toProfileRecord({ email: 'a@b.c', is_encrypted: null, specialties: null })).toEqual({
      full_name: null,
      full_name_aad: null,
      phone: null,
      phone_aad: null,
      email: 'a@b.c',
      secondary_email: null,
      is_encrypted: false,
      specialty_name: null,
    });
    expect(toProfileRecord({ specialties: { name: 'ENT' }, is_encrypted: true }).specialty_name).toBe('ENT');
    expect(toProfileRecord({ specialties: [{ name: 'ENT' }] }).specialty_name).toBe('ENT');
  });
});
