// The desktop side's requests: plain HTTP with sorted compact JSON, as the native code sends them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { nativeRequest, signedIn, withStandin } from './helpers.mjs';

function deviceRow(userId, deviceName, lastSync) {
  return { device_id: 'a1b2c3d4-0000-4000-8000-000000000042', device_name: deviceName, last_sync: lastSync, platform: 'macos', user_id: userId };
}

describe('native requests', () => {
  it('registers a device twice into one row, lists newest first and removes by row id', () =>
    withStandin({}, async (standin) => {
      const { session, account } = await signedIn(standin);
      const token = session.access_token;
      const prefer = 'resolution=merge-duplicates';
      const first = await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token,
        prefer,
        body: deviceRow(account.userId, 'Clinic Mac', '2025-03-05T06:07:08.120+00:00'),
      });
      assert.equal(first.status, 201);
      assert.equal(first.text, '');
      const logged = standin.log.at(-1);
      assert.equal(logged.rawBody, `{"device_id":"a1b2c3d4-0000-4000-8000-000000000042","device_name":"Clinic Mac","last_sync":"2025-03-05T06:07:08.120+00:00","platform":"macos","user_id":"${account.userId}"}`);
      assert.deepEqual(logged.rawHeaders.filter((h, i) => i % 2 === 0 && ['Authorization', 'apikey'].includes(h)), ['Authorization', 'apikey']);
      assert.equal(logged.headers['content-type'], 'application/json');
      assert.equal(logged.headers.prefer, prefer);
      const again = await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token,
        prefer,
        body: deviceRow(account.userId, 'Clinic Mac (renamed)', '2025-03-06T00:00:00+00:00'),
      });
      assert.equal(again.status, 201);
      assert.equal(standin.tables.devices.length, 1);
      assert.equal(standin.tables.devices[0].device_name, 'Clinic Mac (renamed)');
      assert.equal(standin.tables.devices[0].last_sync, '2025-03-06T00:00:00+00:00');

      await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token,
        prefer,
        body: { ...deviceRow(account.userId, 'Laptop', '2025-03-07T00:00:00+00:00'), device_id: 'second-device' },
      });
      standin.tables.devices[0].created_at = '2025-01-01T00:00:00+00:00';
      standin.tables.devices[1].created_at = '2025-02-01T00:00:00+00:00';
      const list = await nativeRequest(standin, 'GET', `/rest/v1/devices?user_id=eq.${account.userId}&order=created_at.desc`, { token });
      assert.equal(list.status, 200);
      assert.deepEqual(list.json.map((d) => d.device_name), ['Laptop', 'Clinic Mac (renamed)']);
      for (const key of ['id', 'user_id', 'device_id', 'device_name', 'platform', 'last_sync', 'created_at']) {
        assert.ok(key in list.json[0], key);
      }

      const heartbeat = await nativeRequest(
        standin,
        'PATCH',
        `/rest/v1/devices?user_id=eq.${account.userId}&device_id=eq.second-device`,
        { token, body: { last_sync: '2025-04-01T10:00:00.123456789+00:00' } },
      );
      assert.equal(heartbeat.status, 204);
      assert.equal(standin.tables.devices.find((d) => d.device_id === 'second-device').last_sync, '2025-04-01T10:00:00.123456+00:00');

      const laptop = list.json[0];
      const byDeviceId = await nativeRequest(standin, 'DELETE', `/rest/v1/devices?user_id=eq.${account.userId}&id=eq.second-device`, { token });
      assert.equal(byDeviceId.status, 400);
      assert.equal(byDeviceId.json.code, '22P02');
      const removed = await nativeRequest(standin, 'DELETE', `/rest/v1/devices?user_id=eq.${account.userId}&id=eq.${laptop.id}`, { token });
      assert.equal(removed.status, 204);
      assert.deepEqual(standin.tables.devices.map((d) => d.device_name), ['Clinic Mac (renamed)']);
    }));

  it("keeps devices to their user: another user's list is empty and its rows cannot be written", () =>
    withStandin({}, async (standin) => {
      const mine = await signedIn(standin, 0);
      const theirs = await signedIn(standin, 1);
      await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token: mine.session.access_token,
        prefer: 'resolution=merge-duplicates',
        body: deviceRow(mine.account.userId, 'Mine', '2025-03-05T06:07:08+00:00'),
      });
      const foreignList = await nativeRequest(standin, 'GET', `/rest/v1/devices?user_id=eq.${mine.account.userId}&order=created_at.desc`, {
        token: theirs.session.access_token,
      });
      assert.deepEqual(foreignList.json, []);
      const foreignWrite = await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token: theirs.session.access_token,
        prefer: 'resolution=merge-duplicates',
        body: deviceRow(mine.account.userId, 'Hijack', '2025-03-05T06:07:08+00:00'),
      });
      assert.equal(foreignWrite.status, 403);
      assert.equal(standin.tables.devices[0].device_name, 'Mine');
    }));

  it('refuses a device upsert without a session: empty user id and bare bearer', () =>
    withStandin({}, async (standin) => {
      const answer = await nativeRequest(standin, 'POST', '/rest/v1/devices', {
        token: '',
        prefer: 'resolution=merge-duplicates',
        body: deviceRow('', 'Nobody', '2025-03-05T06:07:08+00:00'),
      });
      assert.ok(answer.status >= 400);
      assert.equal(standin.tables.devices.length, 0);
      const list = await nativeRequest(standin, 'GET', '/rest/v1/devices?user_id=eq.&order=created_at.desc', { token: '' });
      assert.equal(list.status, 401);
      assert.equal(Array.isArray(list.json), false);
    }));

  it('takes case pushes and audit rows from the sync pass', () =>
    withStandin({}, async (standin) => {
      const { session, account } = await signedIn(standin);
      const token = session.access_token;
      const target = standin.tables.cases.find((c) => c.surgeon_id === account.userId);
      const push = await nativeRequest(standin, 'PATCH', `/rest/v1/cases?id=eq.${target.id}`, {
        token,
        body: { patient_name: 'Local Name', photos: '[{"path":"a.jpg"}]', updated_at: 1741154828120 },
      });
      assert.equal(push.status, 204);
      const stored = standin.tables.cases.find((c) => c.id === target.id);
      assert.deepEqual([stored.patient_name, stored.photos, stored.updated_at], ['Local Name', '[{"path":"a.jpg"}]', 1741154828120]);
      const nulls = await nativeRequest(standin, 'PATCH', `/rest/v1/cases?id=eq.${target.id}`, {
        token,
        body: { patient_name: null, photos: null, updated_at: 1 },
      });
      assert.equal(nulls.status, 204);

      const audit = {
        entity_id: target.id,
        entity_type: 'case',
        event_type: 'case_updated',
        metadata: { device_id: 'dev', device_name: 'Desk', platform: 'macos' },
        platform: 'macos',
        surgeon_id: account.userId,
      };
      const posted = await nativeRequest(standin, 'POST', '/rest/v1/audit_logs', { token, body: audit });
      assert.equal(posted.status, 201);
      assert.equal(standin.log.at(-1).body.metadata.device_name, 'Desk');
      const row = standin.tables.audit_logs[0];
      assert.deepEqual(row.metadata, audit.metadata);
      const forged = await nativeRequest(standin, 'POST', '/rest/v1/audit_logs', {
        token,
        body: { ...audit, surgeon_id: standin.accounts[1].userId },
      });
      assert.equal(forged.status, 403);
      const unknownCase = await nativeRequest(standin, 'PATCH', '/rest/v1/cases?id=eq.00000000-0000-4000-8000-000000000000', {
        token,
        body: { patient_name: 'x', photos: null, updated_at: 2 },
      });
      assert.equal(unknownCase.status, 204);
    }));
});
