// The session rules of AppRoot: the restored sign-in at start, afterSignIn
// with its folder steps, the chooser's confirmation, a change of folder, the
// token hand-over and sign-out.
import { useCallback, useEffect, useRef, useState } from 'react';
import { boundRequests, type Backend } from '../backend';
import { adoptFolder, decideBackupFolder, type FolderHost } from './backupFolder';
import type { ShellFlows } from './flows';
import { clearNativeSession, followTokenRefreshes, restoredSession, signOutBackend } from './session';
import { initialShellState, type ChooserRequest, type ShellState } from './shellState';

/**
 * How long sign-out waits for the runs to stop and the backend to answer. On a
 * working connection both take well under a second; past this the connection
 * counts as stalled and the requests still open are given up, so that the
 * click always leads to the sign-in screen and nothing of the signed-out
 * session is left in flight.
 */
export const SIGN_OUT_WAIT_MS = 5000;

export interface SessionDeps {
  backend: Backend;
  storage: Storage;
  folderHost: FolderHost;
  flows: ShellFlows;
  signOutWaitMs?: number;
}

export type ShellChange = Partial<ShellState> | ((state: ShellState) => Partial<ShellState>);

export function useShellSession({
  backend,
  storage,
  folderHost,
  flows,
  signOutWaitMs = SIGN_OUT_WAIT_MS,
}: SessionDeps) {
  const [state, setState] = useState(initialShellState);
  const [signingOut, setSigningOut] = useState(false);
  // Counts sign-outs: work asked for in an earlier session never changes the state of a later one.
  const epoch = useRef(0);
  const signedInUser = useRef('');
  useEffect(() => {
    signedInUser.current = state.userId;
  }, [state.userId]);

  const update = useCallback(
    (change: ShellChange) => setState((s) => ({ ...s, ...(typeof change === 'function' ? change(s) : change) })),
    [],
  );

  /** An update that applies only while the session current now lasts; it answers whether it applied. */
  const sessionUpdate = useCallback(() => {
    const started = epoch.current;
    return (change: ShellChange): boolean => {
      if (epoch.current !== started) return false;
      update(change);
      return true;
    };
  }, [update]);

  const afterSignIn = useCallback(
    async (userId: string, accessToken: string) => {
      const apply = sessionUpdate();
      let decision;
      try {
        decision = await decideBackupFolder(storage, userId, folderHost);
      } catch {
        return; // no data directory: the sign-in screen stays
      }
      apply(
        decision.kind === 'stored'
          ? { userId, backupFolder: decision.folder, screen: 'home' }
          : {
              userId,
              backupFolder: decision.offered,
              screen: 'home',
              chooser: { uid: userId, defaultFolder: decision.offered, message: decision.message },
              chooserShown: true,
            },
      );
      const forThisUser = (change: Partial<ShellState>) => apply((s) => (s.userId === userId ? change : {}));
      void flows.restoreOrRegisterDevice(userId, accessToken, () => forThisUser({ deviceDialogShown: true }));
      void flows.loadProfile(userId, (profile) => forThisUser({ profile }));
    },
    [storage, folderHost, flows, sessionUpdate],
  );

  const confirmFolder = useCallback(
    async (request: ChooserRequest, folder: string) => {
      const apply = sessionUpdate();
      try {
        await adoptFolder(storage, request.uid, folder, folderHost);
      } catch {
        return; // the chooser stays open with the shown path
      }
      apply((s) => (s.chooser === request ? { backupFolder: folder, chooserShown: false, chooser: null } : {}));
    },
    [storage, folderHost, sessionUpdate],
  );

  const changeBackupFolder = useCallback(
    async (userId: string, folder: string) => {
      const apply = sessionUpdate();
      await adoptFolder(storage, userId, folder, folderHost);
      apply((s) => (s.userId === userId ? { backupFolder: folder } : {}));
    },
    [storage, folderHost, sessionUpdate],
  );

  const signOut = useCallback(
    async (stopRuns: () => Promise<void>) => {
      epoch.current++;
      signedInUser.current = ''; // no refreshed token goes to the native side from here on
      setSigningOut(true);
      // The runs read the backend through the shared client: they end before its session does.
      // A request given up on makes its run fail, or the sign-out count as failed.
      await boundRequests(backend, signOutWaitMs, async () => {
        await stopRuns();
        await signOutBackend(backend.auth, storage);
      });
      await clearNativeSession();
      // Nothing of the signed-out user (folder, profile, dialogs, pending edits, last-synced time) stays.
      setState(initialShellState());
      setSigningOut(false);
    },
    [backend, storage, signOutWaitMs],
  );

  useEffect(
    () => followTokenRefreshes(backend.auth, (userId) => userId !== '' && userId === signedInUser.current),
    [backend],
  );

  const restoreAsked = useRef(false);
  useEffect(() => {
    if (restoreAsked.current) return;
    restoreAsked.current = true;
    void restoredSession(backend.auth).then((session) => session && afterSignIn(session.userId, session.accessToken));
  }, [backend, afterSignIn]);

  return { state, signingOut, update, sessionUpdate, afterSignIn, confirmFolder, changeBackupFolder, signOut };
}
