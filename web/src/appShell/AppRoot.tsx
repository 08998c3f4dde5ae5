// The root of the front end: holds ShellState and shows the screen its id names.
import { useEffect, useMemo, useRef } from 'react';
import { getBackend, type Backend } from '../backend';
import { stopAllBackups } from '../backupRun';
import { CaseDetailScreen, CaseGallery } from '../caseBrowser';
import { DeviceNameDialog, DevicesScreen, ProfileScreen } from '../deviceRegistration';
import { AboutScreen, HelpScreen, UpdateBanner } from '../infoPages';
import { RevenueScreen } from '../revenueDashboard';
import {
  StatusStrip,
  SyncScreen,
  addPendingEdit,
  backgroundResync,
  correctionSaved,
  createResyncBookkeeping,
  leaveByBack,
  openCaseVisit,
  type CaseVisit,
} from '../syncControl';
import { AppHeader } from './AppHeader';
import { BackupFolderChooser } from './BackupFolderChooser';
import { bridgeFolderHost, type FolderHost } from './backupFolder';
import { shellFlows, type ShellFlows } from './flows';
import { LoginScreen } from './LoginScreen';
import { emptyPendingEdits, markedTab, type CaseRecord } from './shellState';
import { useShellSession } from './useShellSession';

export interface AppRootProps {
  backend?: Backend;
  storage?: Storage;
  folderHost?: FolderHost;
  flows?: ShellFlows;
  /** How long sign-out waits on the connection before it gives up its requests. */
  signOutWaitMs?: number;
}

export function AppRoot({
  backend = getBackend(),
  storage = window.localStorage,
  folderHost = bridgeFolderHost,
  flows: givenFlows,
  signOutWaitMs,
}: AppRootProps) {
  const flows = useMemo(() => givenFlows ?? shellFlows(backend), [givenFlows, backend]);
  const session = useShellSession({ backend, storage, folderHost, flows, signOutWaitMs });
  const { state, update, sessionUpdate } = session;
  // Reports of runs and screens started in this session; dropped once it has ended. Made anew at
  // every sign-in and sign-out (the user id changes), so each session's reports carry its own mark.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the user id marks the session
  const report = useMemo(() => sessionUpdate(), [sessionUpdate, state.userId]);

  const resync = useRef(createResyncBookkeeping());
  const caseVisit = useRef<CaseVisit | null>(null);
  const folderInUse = useRef(state.backupFolder);
  useEffect(() => {
    folderInUse.current = state.backupFolder;
  }, [state.backupFolder]);

  if (state.screen === 'login') {
    return <LoginScreen auth={backend.auth} storage={storage} onLogin={session.afterSignIn} />;
  }

  const pendingSyncCount = state.pendingEdits.size;

  const stopRuns = async () => {
    await stopAllBackups();
    resync.current = createResyncBookkeeping();
  };

  const startBackgroundResync = () =>
    void backgroundResync({
      bookkeeping: resync.current,
      backupFolder: () => folderInUse.current,
      setSyncing: (syncing) => report({ syncing }),
      clearPendingEdits: () => report({ pendingEdits: emptyPendingEdits }),
      setBackupStatus: (status) => report(status),
      backend,
    });

  function openCase(record: CaseRecord) {
    caseVisit.current = openCaseVisit(record);
    update({ selectedCase: record, screen: 'case-detail' });
  }

  /** A save of the case `visit` shows, also one that ends after the case was left or the next opened. */
  function editSaved(visit: CaseVisit) {
    if (!report((s) => ({ pendingEdits: addPendingEdit(s.pendingEdits, visit.caseId) }))) return;
    if (correctionSaved(resync.current, visit)) startBackgroundResync();
  }

  function backFromCase(visit: CaseVisit) {
    update({ screen: 'gallery' });
    if (leaveByBack(resync.current, visit)) startBackgroundResync();
  }

  function content() {
    switch (state.screen) {
      case 'home':
        return (
          <SyncScreen
            backupFolder={state.backupFolder}
            autoBackupPaused={state.chooserShown}
            backend={backend}
            onSyncingChange={(syncing) => report({ syncing })}
            onBackupStatusChange={(status) => report(status)}
          />
        );
      case 'gallery':
        return (
          <CaseGallery
            backupFolder={state.backupFolder}
            syncingCaseIds={state.pendingEdits}
            pendingSyncCount={pendingSyncCount}
            lastSynced={state.lastSynced}
            onSelectCase={openCase}
          />
        );
      case 'case-detail': {
        const visit = caseVisit.current;
        return state.selectedCase === null || visit === null ? null : (
          <CaseDetailScreen
            caseData={state.selectedCase}
            backupFolder={state.backupFolder}
            userId={state.userId}
            isSyncing={state.syncing}
            pendingSyncCount={pendingSyncCount}
            onEditSaved={() => editSaved(visit)}
            onBack={() => backFromCase(visit)}
          />
        );
      }
      case 'revenue':
        return <RevenueScreen />;
      case 'profile':
        return (
          <ProfileScreen
            profile={state.profile}
            backupFolder={state.backupFolder}
            onChangeFolder={(folder) => session.changeBackupFolder(state.userId, folder)}
            onManageDevices={() => update({ screen: 'devices' })}
          />
        );
      case 'about':
        return <AboutScreen />;
      case 'help':
        return <HelpScreen />;
      case 'devices':
        return <DevicesScreen />;
    }
  }

  const overlayOpen = state.chooserShown || state.deviceDialogShown;
  return (
    <>
      {state.chooserShown && state.chooser && (
        <BackupFolderChooser
          key={state.chooser.uid}
          defaultFolder={state.chooser.defaultFolder}
          message={state.chooser.message}
          covered={state.deviceDialogShown}
          onConfirm={(folder) => state.chooser && void session.confirmFolder(state.chooser, folder)}
        />
      )}
      {state.deviceDialogShown && <DeviceNameDialog onSuccess={() => report({ deviceDialogShown: false })} />}
      <div className="shell" inert={overlayOpen}>
        <AppHeader
          active={markedTab(state.screen)}
          onNavigate={(screen) => screen !== state.screen && update({ screen })}
          onLogout={() => void session.signOut(stopRuns)}
          loggingOut={session.signingOut}
        />
        <StatusStrip syncing={state.syncing} lastSynced={state.lastSynced} lastComplete={state.lastComplete} />
        <main className="shell-content">{content()}</main>
        <UpdateBanner />
      </div>
    </>
  );
}
