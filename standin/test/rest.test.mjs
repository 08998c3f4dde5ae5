import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { caseSelect, client, signedIn, withStandin } from './helpers.mjs';

describe('rest reads', () => {
  it('answers the backup case query with embedded relations in their shapes', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const { data, error, status } = await supabase.from('cases').select(caseSelect).range(0, 99);
      assert.equal(error, null);
      assert.equal(status, 200);
      const own = standin.tables.cases.filter((c) => c.surgeon_id === account.userId);
      assert.equal(data.length, own.length);
      const request = standin.log.forRoute('rest:cases', 'GET')[0];
      assert.equal(request.query.get('offset'), '0');
      assert.equal(request.query.get('limit'), '100');
      for (const row of data) {
        const stored = own.find((c) => c.id === row.id);
        assert.ok(stored);
        const patient = standin.tables.patients.find((p) => p.id === stored.patient_id);
        assert.deepEqual(row.patients, { full_name: patient.full_name, sex: patient.sex });
        const hospital = standin.tables.hospitals.find((h) => h.id === stored.hospital_id);
        assert.deepEqual(row.hospitals, { name: hospital.name });
        const links = standin.tables.case_diagnoses.filter((l) => l.case_id === row.id);
        assert.deepEqual(
          row.case_diagnoses,
          links.map((l) => ({ diagnoses: { name: standin.tables.diagnoses.find((d) => d.id === l.diagnosis_id).name } })),
        );
        assert.deepEqual(
          row.case_photos.map((p) => p.id),
          standin.tables.case_photos.filter((p) => p.case_id === row.id).map((p) => p.id),
        );
        assert.ok(Array.isArray(row.case_videos));
        for (const adjustment of row.case_adjustments) {
          assert.deepEqual(Object.keys(adjustment), ['id', 'adjustment_amount', 'reason', 'created_at']);
        }
      }
      // A case whose anaesthesia link is empty embeds null.
      const target = data[0];
      await supabase.from('cases').update({ anesthesia_id: null }).eq('id', target.id);
      const again = await supabase.from('cases').select('id, anesthesia_types(name)').eq('id', target.id).single();
      assert.equal(again.data.anesthesia_types, null);
    }));

  it('keeps every user to their own rows', () =>
    withStandin({}, async (standin) => {
      const mine = await signedIn(standin, 0);
      const theirs = await signedIn(standin, 1);
      for (const table of ['cases', 'hospitals', 'payments', 'reconciliations', 'opd_ipd_entries', 'case_photos', 'profiles', 'diagnoses']) {
        const { data, error } = await mine.supabase.from(table).select('*');
        assert.equal(error, null, table);
        assert.ok(data.length > 0, `${table} has rows`);
        const other = await theirs.supabase.from(table).select('*');
        const ids = new Set(other.data.map((r) => r.id));
        assert.ok(data.every((r) => !ids.has(r.id)), `${table} rows are not shared`);
      }
      const anonymous = await client(standin).from('cases').select('*');
      assert.deepEqual(anonymous.data, []);
      // Another user's case is neither readable nor changeable; the update touches no row.
      const foreignCase = standin.tables.cases.find((c) => c.surgeon_id === theirs.account.userId);
      const update = await mine.supabase.from('cases').update({ notes: 'changed' }).eq('id', foreignCase.id).select();
      assert.deepEqual(update.data, []);
      assert.notEqual(standin.tables.cases.find((c) => c.id === foreignCase.id).notes, 'changed');
      const insert = await mine.supabase.from('hospitals').insert({ name: 'X', surgeon_id: theirs.account.userId });
      assert.equal(insert.status, 403);
      assert.equal(insert.error.code, '42501');
      const anonInsert = await client(standin).from('anesthesia_types').insert({ name: 'X' });
      assert.equal(anonInsert.status, 401);
      // Rows reached through a case follow the case's owner.
      const foreignPhoto = standin.tables.case_photos.find((p) => p.case_id === foreignCase.id);
      const tags = await mine.supabase.from('case_photos').update({ tags: ['x'] }).eq('id', foreignPhoto.id).select();
      assert.deepEqual(tags.data, []);
      const link = await mine.supabase.from('case_diagnoses').insert({ case_id: foreignCase.id, diagnosis_id: null });
      assert.equal(link.error.code, '42501');
    }));

  it('filters, orders and pages as PostgREST does', () =>
    withStandin({ size: 'empty' }, async (standin) => {
      const { userId } = standin.addAccount({ email: 'filters@kavlor.test', password: 'filters-password' });
      const { supabase } = await signedIn(standin, 0);
      const rows = [
        { name: 'Alpha', created_at: '2024-01-03T00:00:00+00:00' },
        { name: 'beta', created_at: '2024-01-01T00:00:00+00:00' },
        { name: 'Gamma, Ltd', created_at: null },
        { name: 'delta', created_at: '2024-01-02T00:00:00+00:00' },
      ];
      for (const row of rows) standin.db.add('hospitals', { ...row, surgeon_id: userId });
      const names = async (query) => {
        const { data, error } = await query;
        assert.equal(error, null);
        return data.map((r) => r.name);
      };
      const base = () => supabase.from('hospitals').select('name');
      const table = [
        [base().eq('name', 'Alpha'), ['Alpha']],
        [base().neq('name', 'Alpha'), ['beta', 'Gamma, Ltd', 'delta']],
        [base().in('name', ['beta', 'Gamma, Ltd']), ['beta', 'Gamma, Ltd']],
        [base().ilike('name', '%ta'), ['beta', 'delta']],
        [base().like('name', 'A*'), ['Alpha']],
        [base().is('created_at', null), ['Gamma, Ltd']],
        [base().not('created_at', 'is', null), ['Alpha', 'beta', 'delta']],
        [base().gt('created_at', '2024-01-01T00:00:00Z'), ['Alpha', 'delta']],
        [base().lte('created_at', '2024-01-02T00:00:00Z'), ['beta', 'delta']],
        [base().or('name.eq.Alpha,name.eq.delta'), ['Alpha', 'delta']],
        [base().order('created_at', { ascending: true }), ['beta', 'delta', 'Alpha', 'Gamma, Ltd']],
        [base().order('created_at', { ascending: false }), ['Gamma, Ltd', 'Alpha', 'delta', 'beta']],
        [base().order('created_at', { ascending: true, nullsFirst: true }), ['Gamma, Ltd', 'beta', 'delta', 'Alpha']],
        [base().order('name'), ['Alpha', 'Gamma, Ltd', 'beta', 'delta']],
        [base().order('name').range(1, 2), ['Gamma, Ltd', 'beta']],
        [base().order('name').limit(1), ['Alpha']],
      ];
      for (const [query, expected] of table) assert.deepEqual(await names(query), expected);

      const counted = await supabase.from('hospitals').select('name', { count: 'exact' }).order('name').range(0, 1);
      assert.equal(counted.count, 4);
      assert.equal(counted.status, 206);
      const head = await supabase.from('hospitals').select('*', { count: 'exact', head: true });
      assert.equal(head.count, 4);
      assert.equal(head.data, null);
      const bad = await supabase.from('hospitals').select('nope');
      assert.equal(bad.error.code, '42703');
      const badFilter = await supabase.from('hospitals').select('name').eq('surgeon_id', 'not-a-uuid');
      assert.equal(badFilter.error.code, '22P02');
      const noTable = await supabase.from('nothing').select('*');
      assert.equal(noTable.status, 404);
      assert.equal(noTable.error.code, 'PGRST205');
    }));

  it('filters and orders embedded rows, and drops parents of an empty inner embed', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const { data, error } = await supabase
        .from('cases')
        .select('id, case_photos!inner(id, is_encrypted, created_at)')
        .eq('case_photos.is_encrypted', true)
        .order('created_at', { referencedTable: 'case_photos', ascending: false });
      assert.equal(error, null);
      const mine = new Set(standin.tables.cases.filter((c) => c.surgeon_id === account.userId).map((c) => c.id));
      const expected = new Set(standin.tables.case_photos.filter((p) => p.is_encrypted && mine.has(p.case_id)).map((p) => p.case_id));
      assert.ok(expected.size > 0 && expected.size < mine.size);
      assert.deepEqual(new Set(data.map((c) => c.id)), expected);
      for (const row of data) {
        assert.ok(row.case_photos.length > 0 && row.case_photos.every((p) => p.is_encrypted));
        const times = row.case_photos.map((p) => p.created_at);
        assert.deepEqual(times, [...times].sort().reverse());
      }
      const all = await supabase.from('cases').select('id, case_photos(id)').eq('case_photos.is_encrypted', true);
      assert.equal(all.data.length, (await supabase.from('cases').select('id')).data.length);
      const unknown = await supabase.from('cases').select('id').eq('case_photos.is_encrypted', true);
      assert.equal(unknown.error.code, 'PGRST108');
    }));

  it('caps every answer at the server row limit', () =>
    withStandin({ maxRows: 2 }, async (standin) => {
      const { supabase } = await signedIn(standin);
      const { data } = await supabase.from('cases').select('id').range(0, 99);
      assert.equal(data.length, 2);
      standin.settings.maxRows = 1000;
      const all = await supabase.from('cases').select('id').range(0, 99);
      assert.ok(all.data.length > 2);
    }));

  it('moves an updated row to the end of an unordered read, as the heap does', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      const before = (await supabase.from('cases').select('id')).data.map((r) => r.id);
      await supabase.from('cases').update({ notes: 'edited' }).eq('id', before[0]);
      const after = (await supabase.from('cases').select('id')).data.map((r) => r.id);
      assert.deepEqual(after, [...before.slice(1), before[0]]);
      const ordered = (await supabase.from('cases').select('id').order('id')).data.map((r) => r.id);
      assert.deepEqual(ordered, [...before].sort());
    }));

  it('answers single reads with one object or 406 PGRST116; maybeSingle maps in the client', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const profileSelect = 'full_name, full_name_aad, phone, phone_aad, email, secondary_email, is_encrypted, specialties(name)';
      const profile = await supabase.from('profiles').select(profileSelect).eq('id', account.userId).single();
      assert.equal(profile.error, null);
      assert.equal(profile.data.email, account.email);
      assert.equal(typeof profile.data.specialties.name, 'string');
      const none = await supabase.from('profiles').select(profileSelect).eq('id', standin.accounts[1].userId).single();
      assert.equal(none.status, 406);
      assert.equal(none.error.code, 'PGRST116');
      assert.equal(none.error.details, 'The result contains 0 rows');
      const many = await supabase.from('hospitals').select('id').single();
      assert.equal(many.error.code, 'PGRST116');
      const maybe = await supabase.from('hospitals').select('id').eq('name', 'No Such Hospital').maybeSingle();
      assert.deepEqual([maybe.data, maybe.error], [null, null]);
    }));
});

describe('rest writes', () => {
  it('updates the columns the case screens correct and answers 204', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      const { data: cases } = await supabase.from('cases').select('id, patient_id');
      const target = cases[0];
      const edits = [
        ['cases', { notes: 'Line one\nLine two' }, target.id],
        ['cases', { professional_fee: 1500.5 }, target.id],
        ['cases', { age_at_surgery: null }, target.id],
        ['cases', { case_date: '2024-05-12' }, target.id],
        ['cases', { hospital_id: null }, target.id],
        ['patients', { sex: 'Others' }, target.patient_id],
      ];
      for (const [table, values, id] of edits) {
        const result = await supabase.from(table).update(values).eq('id', id);
        assert.equal(result.error, null);
        assert.equal(result.status, 204);
        const stored = standin.tables[table].find((r) => r.id === id);
        for (const [k, v] of Object.entries(values)) assert.equal(stored[k], v);
      }
      const photo = standin.tables.case_photos.find((p) => cases.some((c) => c.id === p.case_id));
      const tags = await supabase.from('case_photos').update({ tags: ['post-op', 'x-ray'] }).eq('id', photo.id);
      assert.equal(tags.error, null);
      assert.deepEqual(standin.tables.case_photos.find((p) => p.id === photo.id).tags, ['post-op', 'x-ray']);
      const badDate = await supabase.from('cases').update({ case_date: 'soon' }).eq('id', target.id);
      assert.equal(badDate.error.code, '22007');
      const noSuchDay = await supabase.from('cases').update({ case_date: '2024-02-30' }).eq('id', target.id);
      assert.equal(noSuchDay.error.code, '22008');
      assert.equal(standin.tables.cases.find((c) => c.id === target.id).case_date, '2024-05-12');
      const unknown = await supabase.from('cases').update({ colour: 'red' }).eq('id', target.id);
      assert.equal(unknown.error.code, 'PGRST204');
      const unfiltered = await supabase.from('cases').update({ notes: 'all' });
      assert.equal(unfiltered.error.code, '21000');
      // A single-object answer over several rows is refused and changes nothing.
      const two = cases.slice(0, 2).map((c) => c.id);
      const refused = await supabase.from('cases').update({ notes: 'both' }).in('id', two).select('id').single();
      assert.equal(refused.status, 406);
      assert.equal(refused.error.code, 'PGRST116');
      assert.ok(standin.tables.cases.every((c) => c.notes !== 'both'));
      const one = await supabase.from('cases').update({ notes: 'one' }).eq('id', two[1]).select('id, notes').single();
      assert.deepEqual(one.data, { id: two[1], notes: 'one' });
    }));

  it('runs the lookup-or-insert and chip-list rewrite the editor sends', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const caseId = (await supabase.from('cases').select('id')).data[0].id;
      const lookup = (name) =>
        supabase.from('diagnoses').select('id').eq('name', name).eq('surgeon_id', account.userId).limit(1).maybeSingle();
      const existing = await lookup('ACL Tear');
      assert.equal(typeof existing.data.id, 'string');
      assert.equal((await lookup('Brand New')).data, null);
      const inserted = await supabase.from('diagnoses').insert({ name: 'Brand New', surgeon_id: account.userId }).select('id').single();
      assert.equal(inserted.status, 201);
      assert.equal(typeof inserted.data.id, 'string');

      const removed = await supabase.from('case_diagnoses').delete().eq('case_id', caseId);
      assert.equal(removed.error, null);
      assert.equal(standin.tables.case_diagnoses.filter((l) => l.case_id === caseId).length, 0);
      const links = [existing.data.id, inserted.data.id].map((diagnosis_id) => ({ case_id: caseId, diagnosis_id }));
      const added = await supabase.from('case_diagnoses').insert(links);
      assert.equal(added.error, null);
      assert.equal(added.status, 201);
      assert.equal(standin.log.at(-1).query.get('columns'), '"case_id","diagnosis_id"');
      const { data } = await supabase.from('cases').select('case_diagnoses(diagnoses(name))').eq('id', caseId).single();
      assert.deepEqual(data.case_diagnoses.map((l) => l.diagnoses.name), ['ACL Tear', 'Brand New']);

      const mixed = await fetch(`${standin.url}/rest/v1/case_diagnoses`, {
        method: 'POST',
        headers: { apikey: standin.anonKey, Authorization: `Bearer ${(await supabase.auth.getSession()).data.session.access_token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify([{ case_id: caseId }, { case_id: caseId, diagnosis_id: existing.data.id }]),
      });
      assert.equal(mixed.status, 400);
      assert.equal((await mixed.json()).code, 'PGRST102');
      const dangling = await supabase.from('case_diagnoses').insert({ case_id: caseId, diagnosis_id: '00000000-0000-4000-8000-00000000dead' });
      assert.equal(dangling.error.code, '23503');
      const names = await supabase.from('anesthesia_types').select('name').order('name');
      assert.ok(names.data.length > 0);
      const anaesthesia = await supabase.from('anesthesia_types').insert({ name: 'Nerve Block' }).select('id').single();
      assert.equal(anaesthesia.error, null);
      const other = await signedIn(standin, 1);
      const shared = await other.supabase.from('anesthesia_types').select('id').eq('name', 'Nerve Block').limit(1).maybeSingle();
      assert.equal(shared.data.id, anaesthesia.data.id);
      const suggestions = await supabase.from('hospitals').select('name').eq('surgeon_id', account.userId).order('name');
      const sorted = [...suggestions.data.map((h) => h.name)].sort();
      assert.deepEqual(suggestions.data.map((h) => h.name), sorted);
    }));

  it('upserts on a conflict target and refuses duplicates without one', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const row = { user_id: account.userId, device_id: 'dev-1', device_name: 'Desk', platform: 'macos' };
      assert.equal((await supabase.from('devices').insert(row)).status, 201);
      const duplicate = await supabase.from('devices').insert(row);
      assert.equal(duplicate.status, 409);
      assert.equal(duplicate.error.code, '23505');
      const merged = await supabase
        .from('devices')
        .upsert({ ...row, device_name: 'Renamed' }, { onConflict: 'user_id,device_id' })
        .select();
      assert.equal(merged.error, null);
      assert.equal(merged.data.length, 1);
      assert.equal(standin.tables.devices.length, 1);
      assert.equal(standin.tables.devices[0].device_name, 'Renamed');
      const badTarget = await supabase.from('devices').upsert(row, { onConflict: 'device_name' });
      assert.equal(badTarget.error.code, '42P10');
    }));
});
