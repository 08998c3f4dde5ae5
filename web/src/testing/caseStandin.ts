// Test fixture: a stand-in backend with one signed-in surgeon and one case of theirs.
import type { Backend } from '../backend';
import { createHeldFetch } from './heldFetch';
import { signedInClient, startStandin, type Standin } from './standin';

type Row = Record<string, unknown>;

export interface CaseFixture {
  standin: Standin;
  backend: Backend;
  /** Holds the backend client's requests of this method whose URL contains `urlPart` until released. */
  hold(method: string, urlPart: string): () => void;
  userId: string;
  caseId: string;
  patientId: string;
  close(): Promise<void>;
}

export async function startCaseFixture(): Promise<CaseFixture> {
  const standin = await startStandin({ size: 'empty' });
  const account = standin.addAccount({ email: 'surgeon@example.test', password: 'secret-password' });
  const held = createHeldFetch();
  const backend = await signedInClient(standin.url, standin.anonKey, account.email, account.password, held.fetch);
  const patient = standin.db.add('patients', { surgeon_id: account.userId, full_name: 'Asha', sex: 'Female' });
  const kase = standin.db.add('cases', { surgeon_id: account.userId, patient_id: patient.id, case_date: '2024-03-05' });
  standin.log.clear();
  return {
    standin,
    backend,
    hold: held.hold,
    userId: account.userId,
    caseId: kase.id as string,
    patientId: patient.id as string,
    close: () => standin.close(),
  };
}

/** The REST requests since the log was cleared: method, table and query, with their bodies. */
export function restRequests(standin: Standin): { call: string; body: unknown }[] {
  return standin.log
    .filter((e) => e.server === 'backend' && e.route.startsWith('rest:'))
    .map((e) => ({
      call: `${e.method} ${e.route.slice(5)}?${[...e.query].map(([k, v]) => `${k}=${v}`).join('&')}`,
      body: e.body,
    }));
}

export const rowsOf = (standin: Standin, table: string, where: Row): Row[] =>
  standin.tables[table].filter((r) => Object.entries(where).every(([k, v]) => r[k] === v));
