import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { caseSelect, client, nativeRequest, signedIn, withStandin } from './helpers.mjs';

describe('auth', () => {
  it('signs in with the password and answers the session and user', () =>
    withStandin({}, async (standin) => {
      const { supabase, session, account } = await signedIn(standin);
      assert.equal(session.user.id, account.userId);
      assert.equal(session.user.email, account.email);
      assert.equal(session.token_type, 'bearer');
      assert.ok(session.expires_at > Date.now() / 1000);
      const { data, error } = await supabase.auth.getUser();
      assert.equal(error, null);
      assert.equal(data.user.id, account.userId);
      const request = standin.log.forRoute('auth:token', 'POST')[0];
      assert.equal(request.query.get('grant_type'), 'password');
      assert.deepEqual(request.body, { email: account.email, password: account.password, gotrue_meta_security: {} });
    }));

  it('refuses wrong or missing credentials with the service message', () =>
    withStandin({}, async (standin) => {
      const supabase = client(standin);
      const cases = [
        [{ email: standin.accounts[0].email, password: 'wrong' }, 'invalid_credentials', 'Invalid login credentials'],
        [{ email: 'nobody@kavlor.test', password: 'x' }, 'invalid_credentials', 'Invalid login credentials'],
        [{ email: '', password: '' }, 'validation_failed', 'missing email or phone'],
      ];
      for (const [credentials, code, message] of cases) {
        const { data, error } = await supabase.auth.signInWithPassword(credentials);
        assert.equal(data.session, null);
        assert.equal(error.status, 400);
        assert.equal(error.code, code);
        assert.equal(error.message, message);
      }
    }));

  it('rotates refresh tokens and ends the session when an old one is reused later', async () => {
    let clock = Date.now();
    await withStandin({ now: () => clock }, async (standin) => {
      const { supabase, session } = await signedIn(standin);
      const first = session.refresh_token;
      clock += 1000;
      const refreshed = await supabase.auth.refreshSession();
      assert.equal(refreshed.error, null);
      assert.notEqual(refreshed.data.session.refresh_token, first);
      assert.notEqual(refreshed.data.session.access_token, session.access_token);

      // A second use of the rotated token within the reuse interval answers the current token.
      const again = await nativeRequest(standin, 'POST', '/auth/v1/token?grant_type=refresh_token', {
        token: standin.anonKey,
        body: { refresh_token: first },
      });
      assert.equal(again.status, 200);
      assert.equal(again.json.refresh_token, refreshed.data.session.refresh_token);

      clock += 60_000;
      const reuse = await nativeRequest(standin, 'POST', '/auth/v1/token?grant_type=refresh_token', {
        token: standin.anonKey,
        body: { refresh_token: first },
      });
      assert.equal(reuse.status, 400);
      assert.equal(reuse.json.error_code, 'refresh_token_already_used');
      const user = await nativeRequest(standin, 'GET', '/auth/v1/user', { token: refreshed.data.session.access_token });
      assert.equal(user.status, 403);
      assert.equal(user.json.error_code, 'session_not_found');
    });
  });

  it("serves the client's own refresh of a session about to expire", () =>
    withStandin({ tokenLifetimeSeconds: 60 }, async (standin) => {
      const { supabase, session } = await signedIn(standin);
      const { data, error } = await supabase.auth.getSession();
      assert.equal(error, null);
      assert.notEqual(data.session.refresh_token, session.refresh_token);
      const refresh = standin.log.forRoute('auth:token', 'POST').at(-1);
      assert.equal(refresh.query.get('grant_type'), 'refresh_token');
      assert.deepEqual(refresh.body, { refresh_token: session.refresh_token });
      const rows = await supabase.from('hospitals').select('id');
      assert.equal(rows.error, null);
      assert.equal(standin.log.at(-1).headers.authorization, `Bearer ${data.session.access_token}`);
      const stale = await nativeRequest(standin, 'POST', '/auth/v1/token?grant_type=refresh_token', {
        token: standin.anonKey,
        body: { refresh_token: 'never-issued' },
      });
      assert.equal(stale.json.error_code, 'refresh_token_not_found');
    }));

  it('answers expired and forged tokens with errors on every service', async () => {
    let clock = Date.now();
    await withStandin({ now: () => clock, tokenLifetimeSeconds: 60 }, async (standin) => {
      const { session } = await signedIn(standin);
      const forged = session.access_token.slice(0, -4) + 'AAAA';
      const forgedUser = await nativeRequest(standin, 'GET', '/auth/v1/user', { token: forged });
      assert.equal(forgedUser.status, 403);
      assert.equal(forgedUser.json.error_code, 'bad_jwt');
      const forgedRest = await nativeRequest(standin, 'GET', '/rest/v1/cases?select=id', { token: forged });
      assert.equal(forgedRest.status, 401);
      assert.equal(forgedRest.json.code, 'PGRST301');
      const garbage = await nativeRequest(standin, 'GET', '/rest/v1/cases?select=id', { token: 'not-a-token' });
      assert.equal(garbage.status, 401);

      clock += 61_000;
      const expiredRest = await nativeRequest(standin, 'GET', '/rest/v1/cases?select=id', { token: session.access_token });
      assert.equal(expiredRest.status, 401);
      assert.deepEqual(expiredRest.json, { code: 'PGRST303', details: null, hint: null, message: 'JWT expired' });
      const expiredUser = await nativeRequest(standin, 'GET', '/auth/v1/user', { token: session.access_token });
      assert.equal(expiredUser.status, 403);
      const expiredFunction = await nativeRequest(standin, 'POST', '/functions/v1/get-user-dek', {
        token: session.access_token,
        body: {},
      });
      assert.equal(expiredFunction.status, 401);
    });
  });

  it('signs out: the refresh token and the session end, scope local keeps other sessions', () =>
    withStandin({}, async (standin) => {
      const one = await signedIn(standin);
      const two = await signedIn(standin);
      const out = await one.supabase.auth.signOut({ scope: 'local' });
      assert.equal(out.error, null);
      const logout = standin.log.forRoute('auth:logout', 'POST')[0];
      assert.equal(logout.query.get('scope'), 'local');
      assert.equal(logout.headers.authorization, `Bearer ${one.session.access_token}`);
      const refreshOne = await nativeRequest(standin, 'POST', '/auth/v1/token?grant_type=refresh_token', {
        token: standin.anonKey,
        body: { refresh_token: one.session.refresh_token },
      });
      assert.equal(refreshOne.status, 400);
      assert.equal((await two.supabase.auth.getUser()).error, null);

      await two.supabase.auth.signOut();
      const user = await nativeRequest(standin, 'GET', '/auth/v1/user', { token: two.session.access_token });
      assert.equal(user.status, 403);
    }));

  it('requires the public key on auth and rest', () =>
    withStandin({}, async (standin) => {
      const missing = await fetch(`${standin.url}/rest/v1/cases?select=${encodeURIComponent(caseSelect)}`);
      assert.equal(missing.status, 401);
      assert.equal((await missing.json()).message, 'No API key found in request');
      const wrong = await nativeRequest(standin, 'GET', '/rest/v1/cases', { anonKey: 'other-key' });
      assert.equal(wrong.status, 401);
      assert.equal(wrong.json.message, 'Invalid API key');
      const wrongAuth = await nativeRequest(standin, 'POST', '/auth/v1/token?grant_type=password', {
        anonKey: 'other-key',
        body: { email: standin.accounts[0].email, password: standin.accounts[0].password },
      });
      assert.equal(wrongAuth.status, 401);
    }));
});
