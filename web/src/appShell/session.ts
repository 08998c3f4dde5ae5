// Sign-in and sign-out through the backend client, and the hand-over of the
// session to the native side.
import type { Backend } from '../backend';
import { invoke } from '../bridge';
import { errorText, excerpt } from '../errorText';
import { removeBackendSessionEntries } from './localSettings';

/** The pair handed on after a sign-in or a restored sign-in. */
export interface UserSession {
  userId: string;
  accessToken: string;
}

export type SignInResult = { session: UserSession } | { message: string };

export const SIGN_IN_RETRY_DELAY_MS = 800;
const NETWORK_LIKE = /load failed|network/i;

export const isNetworkLikeMessage = (message: string): boolean => NETWORK_LIKE.test(message);

export const delay = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

type Auth = Backend['auth'];
type SignInAnswer = { session: { user: { id: string }; access_token: string } | null; errorMessage: string | null };

async function requestSignIn(
  auth: Pick<Auth, 'signInWithPassword'>,
  email: string,
  password: string,
): Promise<SignInAnswer> {
  try {
    const { data, error } = await auth.signInWithPassword({ email, password });
    return { session: data?.session ?? null, errorMessage: error ? excerpt(error.message ?? '') : null };
  } catch (e) {
    return { session: null, errorMessage: errorText(e) };
  }
}

/**
 * One sign-in: the trimmed e-mail and the password as typed. A network-like
 * failure is sent once more after a short pause; the second answer decides.
 */
export async function signIn(
  auth: Pick<Auth, 'signInWithPassword'>,
  email: string,
  password: string,
  wait: (ms: number) => Promise<void> = delay,
): Promise<SignInResult> {
  const trimmed = email.trim();
  let answer = await requestSignIn(auth, trimmed, password);
  if (answer.errorMessage !== null && isNetworkLikeMessage(answer.errorMessage)) {
    await wait(SIGN_IN_RETRY_DELAY_MS);
    answer = await requestSignIn(auth, trimmed, password);
  }
  if (answer.errorMessage !== null || !answer.session) return { message: answer.errorMessage || 'Sign in failed' };
  return { session: { userId: answer.session.user.id, accessToken: answer.session.access_token } };
}

/** The session the client restored from its stored entry, or null. */
export async function restoredSession(auth: Pick<Auth, 'getSession'>): Promise<UserSession | null> {
  try {
    const { data } = await auth.getSession();
    const session = data?.session;
    return session ? { userId: session.user.id, accessToken: session.access_token } : null;
  } catch {
    return null;
  }
}

/**
 * Signs the client out. When that fails (no connection, for instance) the
 * stored session entries are removed so that no later start restores them.
 */
export async function signOutBackend(auth: Pick<Auth, 'signOut'>, storage: Storage): Promise<void> {
  let failed: boolean;
  try {
    failed = Boolean((await auth.signOut()).error);
  } catch {
    failed = true;
  }
  if (failed) removeBackendSessionEntries(storage);
}

/** Gives the native side the session it uses for its own backend requests; failures are not shown. */
export const handOverSession = ({ userId, accessToken }: UserSession): Promise<void> =>
  invoke('store_session', { userId, accessToken }).then(
    () => undefined,
    () => undefined,
  );

/** Empty values: the native side stops using the signed-out user's token. */
export const clearNativeSession = (): Promise<void> => handOverSession({ userId: '', accessToken: '' });

/**
 * Hands every refreshed token of the signed-in user to the native side, which
 * would otherwise go on with a token that expires. Answers the unsubscribe.
 */
export function followTokenRefreshes(
  auth: Pick<Auth, 'onAuthStateChange'>,
  isSignedInUser: (userId: string) => boolean,
  handOver: (session: UserSession) => Promise<void> = handOverSession,
): () => void {
  const { data } = auth.onAuthStateChange((event, session) => {
    if (event !== 'TOKEN_REFRESHED' || !session || !isSignedInUser(session.user.id)) return;
    void handOver({ userId: session.user.id, accessToken: session.access_token });
  });
  return () => data.subscription.unsubscribe();
}
