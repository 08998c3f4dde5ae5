import { beforeEach, describe, expect, it } from 'vitest';
import {
  NO_REMEMBER_KEY,
  applyStartupSessionRule,
  backupFolderKey,
  isBackendSessionKey,
  recordRememberChoice,
  removeBackendSessionEntries,
} from './localSettings';

const entries = () => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));

describe('local settings', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['sb-127-auth-token', true],
    ['sb-abcd-auth-token', true],
    ['sb--auth-token', true],
    ['sb-127-auth-token-code-verifier', false],
    ['xsb-127-auth-token', false],
    ['sb-127-auth', false],
    ['kavlor_theme', false],
  ])('%s is a backend session entry: %s', (key, expected) => {
    expect(isBackendSessionKey(key)).toBe(expected);
  });

  it('names each user folder by user id', () => {
    expect(backupFolderKey('u-1')).toBe('kavlor_backup_folder_u-1');
  });

  it('forgets the stored sessions and the marker when the marker is set', () => {
    localStorage.setItem(NO_REMEMBER_KEY, '1');
    localStorage.setItem('sb-127-auth-token', '{"access_token":"a"}');
    localStorage.setItem('sb-other-auth-token', '{}');
    localStorage.setItem('sb-127-auth-token-code-verifier', 'v');
    localStorage.setItem('kavlor_theme', 'dark');
    localStorage.setItem('kavlor_backup_folder_u', '/b');
    applyStartupSessionRule(localStorage);
    expect(entries()).toEqual({
      'sb-127-auth-token-code-verifier': 'v',
      kavlor_theme: 'dark',
      kavlor_backup_folder_u: '/b',
    });
  });

  it.each([[null], ['']])('keeps the stored session when the marker is %j', (marker) => {
    if (marker !== null) localStorage.setItem(NO_REMEMBER_KEY, marker);
    localStorage.setItem('sb-127-auth-token', 's');
    applyStartupSessionRule(localStorage);
    expect(localStorage.getItem('sb-127-auth-token')).toBe('s');
  });

  it('removes every session entry even when several sit side by side', () => {
    for (let i = 0; i < 5; i++) localStorage.setItem(`sb-h${i}-auth-token`, 'x');
    removeBackendSessionEntries(localStorage);
    expect(localStorage.length).toBe(0);
  });

  it('sets the marker only for a sign-in that is not to be remembered', () => {
    recordRememberChoice(localStorage, false);
    expect(localStorage.getItem(NO_REMEMBER_KEY)).toBe('1');
    recordRememberChoice(localStorage, true);
    expect(localStorage.getItem(NO_REMEMBER_KEY)).toBeNull();
  });
});
