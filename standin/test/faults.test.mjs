import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { signedIn, withStandin } from './helpers.mjs';

describe('fault switches and the request log', () => {
  it('answers an injected status for one route and method, a given number of times', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      standin.faults.set('rest:payments', { status: 500, body: { message: 'boom' }, times: 1 });
      const failed = await supabase.from('payments').select('*');
      assert.equal(failed.status, 500);
      assert.equal(failed.error.message, 'boom');
      assert.equal((await supabase.from('payments').select('*')).error, null);
      standin.faults.set('rest:cases', { status: 401, method: 'PATCH' });
      assert.equal((await supabase.from('cases').select('id')).error, null);
      const id = standin.tables.cases[0].id;
      assert.equal((await supabase.from('cases').update({ notes: 'x' }).eq('id', id)).status, 401);
      standin.faults.set('functions:*', { status: 502 });
      const dek = await supabase.functions.invoke('get-user-dek', { body: {} });
      assert.equal(dek.error.context.status, 502);
      standin.faults.clear();
      assert.equal((await supabase.functions.invoke('get-user-dek', { body: {} })).error, null);
    }));

  it('cuts answers mid-body, sends malformed JSON and delays', () =>
    withStandin({}, async (standin) => {
      const { supabase, session } = await signedIn(standin);
      standin.faults.set('rest:hospitals', { malformedJson: true, times: 1 });
      const malformed = await supabase.from('hospitals').select('id, name');
      assert.ok(malformed.error);
      assert.equal(malformed.data, null);

      const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === session.user.id);
      const { data } = await supabase.functions.invoke('r2-photo-sign-download', { body: { stored_path: photo.filePath } });
      standin.faults.set(`storage:${photo.filePath}`, { reset: true, times: 1 });
      const cut = await fetch(data.download_url);
      assert.equal(cut.status, 200);
      await assert.rejects(cut.arrayBuffer());
      assert.equal((await (await fetch(data.download_url)).arrayBuffer()).byteLength, photo.size);

      standin.faults.set('rest:cases', { reset: 10, times: 1 });
      const resetRest = await supabase.from('cases').select('id').retry(false);
      assert.equal(resetRest.data, null);
      assert.ok(resetRest.error);

      // The answer cannot come sooner than the delay (a lower bound, whatever the machine's load).
      standin.faults.set('rpc:get_revenue_summary_metrics', { delayMs: 300, times: 1 });
      const started = performance.now();
      const delayed = await supabase.rpc('get_revenue_summary_metrics');
      assert.ok(performance.now() - started >= 300);
      assert.equal(delayed.error, null);
    }));

  it('paces an object body and a JSON body, and sends them whole', () =>
    withStandin({}, async (standin) => {
      const { supabase, session } = await signedIn(standin);
      const photo = standin.media.find((m) => m.table === 'case_photos' && m.userId === session.user.id);
      const { data } = await supabase.functions.invoke('r2-photo-sign-download', { body: { stored_path: photo.filePath } });
      const bytesPerSecond = Math.ceil(photo.size / 2);
      standin.faults.set(`storage:${photo.filePath}`, { bytesPerSecond, times: 1 });
      const started = performance.now();
      const body = Buffer.from(await (await fetch(data.download_url)).arrayBuffer());
      // Two seconds' worth at that pace take at least 19 steps of 100 ms (a lower bound).
      assert.ok(performance.now() - started >= 1900);
      assert.equal(body.length, photo.size);
      assert.equal(createHash('sha256').update(body).digest('hex'), photo.sha256);

      standin.faults.set('rest:hospitals', { bytesPerSecond: 64, times: 1 });
      const paced = await supabase.from('hospitals').select('id');
      assert.equal(paced.error, null);
      assert.deepEqual(paced.data, (await supabase.from('hospitals').select('id')).data);
    }));

  it('answers out of order with a random wait per request', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      standin.faults.set('rpc:get_revenue_summary_metrics', { jitterMs: 400 });
      const from = standin.log.length;
      const answers = await Promise.all(Array.from({ length: 20 }, () => supabase.rpc('get_revenue_summary_metrics')));
      assert.ok(answers.every((a) => a.error === null));
      const entries = standin.log.slice(from).filter((e) => e.route === 'rpc:get_revenue_summary_metrics');
      assert.equal(entries.length, 20);
      const byArrival = entries.map((_, i) => i);
      const byAnswer = [...byArrival].sort((a, b) => entries[a].doneAt - entries[b].doneAt);
      assert.notDeepEqual(byAnswer, byArrival);
    }));

  it('drops connections while offline and per route, and can leave out CORS', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      standin.setOffline(true);
      const offline = await supabase.from('cases').select('id').retry(false);
      assert.equal(offline.status, 0);
      assert.match(offline.error.message, /fetch failed/);
      await assert.rejects(fetch(`${standin.storageUrl}/kavlor-media/x`));
      standin.setOffline(false);
      assert.equal((await supabase.from('cases').select('id')).error, null);

      standin.faults.set('auth:user', { offline: true, times: 1 });
      const user = await supabase.auth.getUser();
      assert.ok(user.error);
      standin.faults.set('rest:cases', { noCors: true });
      const answer = await fetch(`${standin.url}/rest/v1/cases`, { headers: { apikey: standin.anonKey, Origin: 'kavlor://localhost' } });
      assert.equal(answer.headers.get('access-control-allow-origin'), null);
      const preflight = await fetch(`${standin.url}/rest/v1/cases`, {
        method: 'OPTIONS',
        headers: { Origin: 'kavlor://localhost', 'Access-Control-Request-Method': 'GET' },
      });
      assert.equal(preflight.headers.get('access-control-allow-origin'), null);
    }));

  it('logs every request in order with method, path, query, headers and body', () =>
    withStandin({}, async (standin) => {
      const { supabase } = await signedIn(standin);
      standin.log.clear();
      await supabase.from('hospitals').select('id, name');
      const id = standin.tables.cases[0].id;
      await supabase.from('cases').update({ notes: 'logged' }).eq('id', id);
      await supabase.rpc('hospital_monthly_revenue_summary_desktop');
      assert.deepEqual(
        standin.log.map((e) => [e.method, e.path]),
        [
          ['GET', '/rest/v1/hospitals'],
          ['PATCH', '/rest/v1/cases'],
          ['POST', '/rest/v1/rpc/hospital_monthly_revenue_summary_desktop'],
        ],
      );
      const [read, update] = standin.log;
      assert.ok(update.seq > read.seq);
      assert.equal(read.query.get('select'), 'id,name');
      assert.equal(read.headers['accept-profile'], 'public');
      assert.equal(update.query.get('id'), `eq.${id}`);
      assert.deepEqual(update.body, { notes: 'logged' });
      assert.equal(update.status, 204);
    }));
});
