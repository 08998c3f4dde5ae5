import { useId, useState, type FormEvent } from 'react';
import { getBackend, type Backend } from '../backend';
import { recordRememberChoice } from './localSettings';
import { signIn } from './session';

export interface LoginScreenProps {
  onLogin: (userId: string, accessToken: string) => void;
  auth?: Pick<Backend['auth'], 'signInWithPassword'>;
  storage?: Storage;
  wait?: (ms: number) => Promise<void>;
}

export function LoginScreen({ onLogin, auth, storage = window.localStorage, wait }: LoginScreenProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [passwordShown, setPasswordShown] = useState(false);
  const [remember, setRemember] = useState(false);
  const [noticeShown, setNoticeShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const emailId = useId();
  const passwordId = useId();

  async function submit(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setMessage(null);
    const result = await signIn(auth ?? getBackend().auth, email, password, wait);
    setBusy(false);
    if ('message' in result) {
      setMessage(result.message);
      return;
    }
    recordRememberChoice(storage, remember);
    onLogin(result.session.userId, result.session.accessToken);
  }

  return (
    <div className="login-page">
      <div className="login-card">
        <img className="login-logo" src="/Kavlor_logo.png" alt="Kavlor" />
        <form className="login-form" onSubmit={submit} noValidate>
          <label className="visually-hidden" htmlFor={emailId}>
            Email
          </label>
          <input
            id={emailId}
            className="text-field"
            type="email"
            placeholder="Email"
            autoComplete="email"
            // The screen's first step: typing goes straight into it.
            autoFocus
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <label className="visually-hidden" htmlFor={passwordId}>
            Password
          </label>
          <div className="password-field">
            <input
              id={passwordId}
              className="text-field"
              type={passwordShown ? 'text' : 'password'}
              placeholder="Password"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <button
              type="button"
              className="password-toggle"
              aria-label={passwordShown ? 'Hide password' : 'Show password'}
              onClick={() => setPasswordShown((shown) => !shown)}
            >
              <EyeIcon struck={passwordShown} />
            </button>
          </div>
          <div className="login-row">
            <label className="remember">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
              Remember password
            </label>
            <button type="button" className="text-button" onClick={() => setNoticeShown((shown) => !shown)}>
              Forgot Password?
            </button>
          </div>
          {noticeShown && (
            <p className="notice">
              To reset your password, please open the <strong>Kavlor mobile app</strong> and use the "Forgot Password"
              option there.
            </p>
          )}
          {message !== null && (
            <p className="error-line" role="alert">
              {message}
            </p>
          )}
          <button type="submit" className="primary-button" disabled={busy}>
            {busy ? 'Signing in…' : 'Sign In'}
          </button>
        </form>
      </div>
    </div>
  );
}

function EyeIcon({ struck }: { struck: boolean }) {
  return (
    <svg
      width="18"
      height="18"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      aria-hidden="true"
    >
      <path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" />
      <circle cx="12" cy="12" r="3" />
      {struck && <line x1="3" y1="3" x2="21" y2="21" />}
    </svg>
  );
}
