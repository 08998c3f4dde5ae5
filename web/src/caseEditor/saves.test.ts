import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  loadSuggestions,
  saveAnaesthesia,
  saveChipList,
  saveField,
  saveHospital,
  saveSex,
  type CaseTarget,
} from './saves';
import { restRequests, rowsOf, startCaseFixture, type CaseFixture } from '../testing/caseStandin';

let f: CaseFixture;
let t: CaseTarget;
beforeAll(async () => {
  f = await startCaseFixture();
  t = { backend: f.backend, caseId: f.caseId, userId: f.userId };
});
afterAll(() => f.close());
beforeEach(() => {
  f.standin.log.clear();
  f.standin.faults.clear();
});

const caseRow = () => rowsOf(f.standin, 'cases', { id: f.caseId })[0];

describe('saveField', () => {
  it('updates one column of the case and answers the value', async () => {
    expect(await saveField(t, 'age_at_surgery', 45)).toEqual({ ok: true, value: 45 });
    expect(restRequests(f.standin)).toEqual([{ call: `PATCH cases?id=eq.${f.caseId}`, body: { age_at_surgery: 45 } }]);
    expect(caseRow().age_at_surgery).toBe(45);
  });

  it('answers the backend message on an error', async () => {
    f.standin.faults.set('rest:cases', { status: 400, body: { message: 'bad value', code: '22P02' } });
    expect(await saveField(t, 'notes', 'x')).toEqual({ ok: false, message: 'bad value' });
  });
});

describe('saveHospital', () => {
  it('creates a hospital the user has no row for, with the user id, and links the case to it', async () => {
    const r = await saveHospital(t, 'City Hospital');
    expect(r).toEqual({ ok: true, value: 'City Hospital' });
    const [row] = rowsOf(f.standin, 'hospitals', { name: 'City Hospital' });
    expect(row.surgeon_id).toBe(f.userId);
    expect(restRequests(f.standin)).toEqual([
      { call: `GET hospitals?select=id&name=eq.City Hospital&surgeon_id=eq.${f.userId}&limit=1`, body: null },
      { call: 'POST hospitals?select=id', body: { name: 'City Hospital', surgeon_id: f.userId } },
      { call: `PATCH cases?id=eq.${f.caseId}`, body: { hospital_id: row.id } },
    ]);
    expect(caseRow().hospital_id).toBe(row.id);
  });

  it('links a name the user has to that row without creating another', async () => {
    const existing = f.standin.db.add('hospitals', { name: 'General', surgeon_id: f.userId });
    f.standin.db.add('hospitals', { name: 'General', surgeon_id: f.userId });
    expect(await saveHospital(t, 'General')).toEqual({ ok: true, value: 'General' });
    expect(restRequests(f.standin).map((r) => r.call.split('?')[0])).toEqual(['GET hospitals', 'PATCH cases']);
    expect(caseRow().hospital_id).toBe(existing.id);
    expect(rowsOf(f.standin, 'hospitals', { name: 'General' })).toHaveLength(2);
  });

  it('unlinks the hospital for an empty name', async () => {
    expect(await saveHospital(t, '')).toEqual({ ok: true, value: null });
    expect(restRequests(f.standin)).toEqual([{ call: `PATCH cases?id=eq.${f.caseId}`, body: { hospital_id: null } }]);
    expect(caseRow().hospital_id).toBeNull();
  });

  it('stops with the message of a failed lookup and creates nothing', async () => {
    f.standin.faults.set('rest:hospitals', { method: 'GET', status: 500, body: { message: 'lookup broke' } });
    expect(await saveHospital(t, 'Nowhere')).toEqual({ ok: false, message: 'lookup broke' });
    expect(restRequests(f.standin).map((r) => r.call.split('?')[0])).toEqual(['GET hospitals']);
    expect(rowsOf(f.standin, 'hospitals', { name: 'Nowhere' })).toHaveLength(0);
  });

  it('stops when the insert fails and leaves the case as it was', async () => {
    const before = caseRow().hospital_id;
    f.standin.faults.set('rest:hospitals', { method: 'POST', status: 403, body: { message: 'denied' } });
    expect(await saveHospital(t, 'Blocked')).toEqual({ ok: false, message: 'denied' });
    expect(restRequests(f.standin).map((r) => r.call.split('?')[0])).toEqual(['GET hospitals', 'POST hospitals']);
    expect(caseRow().hospital_id).toBe(before);
  });
});

describe('saveAnaesthesia', () => {
  it('looks up, creates and links anaesthesia types without any user filter or id', async () => {
    expect(await saveAnaesthesia(t, 'Spinal')).toEqual({ ok: true, value: 'Spinal' });
    const [row] = rowsOf(f.standin, 'anesthesia_types', { name: 'Spinal' });
    expect(restRequests(f.standin)).toEqual([
      { call: 'GET anesthesia_types?select=id&name=eq.Spinal&limit=1', body: null },
      { call: 'POST anesthesia_types?select=id', body: { name: 'Spinal' } },
      { call: `PATCH cases?id=eq.${f.caseId}`, body: { anesthesia_id: row.id } },
    ]);
    expect(caseRow().anesthesia_id).toBe(row.id);
  });
});

describe('saveSex', () => {
  it("updates the patient's sex", async () => {
    expect(await saveSex(t, f.patientId, 'Male')).toEqual({ ok: true, value: 'Male' });
    expect(restRequests(f.standin)).toEqual([{ call: `PATCH patients?id=eq.${f.patientId}`, body: { sex: 'Male' } }]);
    expect(rowsOf(f.standin, 'patients', { id: f.patientId })[0].sex).toBe('Male');
  });
});

describe('saveChipList', () => {
  const linkedNames = () =>
    rowsOf(f.standin, 'case_diagnoses', { case_id: f.caseId }).map(
      (link) => rowsOf(f.standin, 'diagnoses', { id: link.diagnosis_id })[0].name,
    );

  it('creates missing names for the user and links exactly the list, in order', async () => {
    const acl = f.standin.db.add('diagnoses', { name: 'ACL', surgeon_id: f.userId });
    expect(await saveChipList(t, 'diagnoses', ['ACL', 'Meniscus Tear'])).toEqual({
      ok: true,
      value: ['ACL', 'Meniscus Tear'],
    });
    const tear = rowsOf(f.standin, 'diagnoses', { name: 'Meniscus Tear' })[0];
    expect(tear.surgeon_id).toBe(f.userId);
    expect(restRequests(f.standin)).toEqual([
      { call: `GET diagnoses?select=id&name=eq.ACL&surgeon_id=eq.${f.userId}&limit=1`, body: null },
      { call: `GET diagnoses?select=id&name=eq.Meniscus Tear&surgeon_id=eq.${f.userId}&limit=1`, body: null },
      { call: 'POST diagnoses?select=id', body: { name: 'Meniscus Tear', surgeon_id: f.userId } },
      { call: `GET case_diagnoses?select=diagnosis_id&case_id=eq.${f.caseId}`, body: null },
      {
        call: 'POST case_diagnoses?columns="case_id","diagnosis_id"',
        body: [
          { case_id: f.caseId, diagnosis_id: acl.id },
          { case_id: f.caseId, diagnosis_id: tear.id },
        ],
      },
    ]);
    expect(linkedNames()).toEqual(['ACL', 'Meniscus Tear']);
  });

  it('removes a name by deleting only its link', async () => {
    expect(await saveChipList(t, 'diagnoses', ['Meniscus Tear'])).toMatchObject({ ok: true });
    const acl = rowsOf(f.standin, 'diagnoses', { name: 'ACL' })[0];
    expect(restRequests(f.standin).map((r) => r.call)).toEqual([
      `GET diagnoses?select=id&name=eq.Meniscus Tear&surgeon_id=eq.${f.userId}&limit=1`,
      `GET case_diagnoses?select=diagnosis_id&case_id=eq.${f.caseId}`,
      `DELETE case_diagnoses?case_id=eq.${f.caseId}&diagnosis_id=in.(${String(acl.id)})`,
    ]);
    expect(linkedNames()).toEqual(['Meniscus Tear']);
  });

  it('keeps the links the case had when inserting the new ones fails', async () => {
    f.standin.faults.set('rest:case_diagnoses', { method: 'POST', status: 500, body: { message: 'insert broke' } });
    expect(await saveChipList(t, 'diagnoses', ['Fracture'])).toEqual({ ok: false, message: 'insert broke' });
    expect(restRequests(f.standin).some((r) => r.call.startsWith('DELETE'))).toBe(false);
    expect(linkedNames()).toEqual(['Meniscus Tear']);
    // The name created on the way stays in the user's list.
    expect(rowsOf(f.standin, 'diagnoses', { name: 'Fracture' })).toHaveLength(1);
  });

  it('removing the last name deletes the links and inserts none', async () => {
    expect(await saveChipList(t, 'diagnoses', [])).toEqual({ ok: true, value: [] });
    expect(restRequests(f.standin).map((r) => r.call.split('?')[0])).toEqual([
      'GET case_diagnoses',
      'DELETE case_diagnoses',
    ]);
    expect(linkedNames()).toEqual([]);
  });

  it('uses the junction table and key of each list', async () => {
    expect(await saveChipList(t, 'body_parts', ['KNEE'])).toMatchObject({ ok: true });
    const knee = rowsOf(f.standin, 'body_parts', { name: 'KNEE' })[0];
    expect(rowsOf(f.standin, 'case_body_parts', { case_id: f.caseId }).map((l) => l.body_part_id)).toEqual([knee.id]);
  });
});

describe('loadSuggestions', () => {
  it("loads the user's names ordered by name, and every anaesthesia type", async () => {
    f.standin.db.add('procedures', { name: 'Osteotomy', surgeon_id: f.userId });
    f.standin.db.add('procedures', { name: 'Arthroscopy', surgeon_id: f.userId });
    f.standin.db.add('procedures', { name: 'Not Mine', surgeon_id: '00000000-0000-4000-8000-000000000000' });
    expect(await loadSuggestions(t, 'procedures')).toEqual(['Arthroscopy', 'Osteotomy']);
    expect(await loadSuggestions(t, 'anesthesia_types')).toContain('Spinal');
    expect(restRequests(f.standin).map((r) => r.call)).toEqual([
      `GET procedures?select=name&surgeon_id=eq.${f.userId}&order=name.asc`,
      'GET anesthesia_types?select=name&order=name.asc',
    ]);
  });

  it('gives no names when the load fails, without retrying', async () => {
    f.standin.faults.set('rest:hospitals', { status: 503, body: { message: 'down' } });
    expect(await loadSuggestions(t, 'hospitals')).toEqual([]);
    expect(restRequests(f.standin)).toHaveLength(1);
  });
});
