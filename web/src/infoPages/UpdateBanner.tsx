// Looks once for a newer signed release and offers to install it, then to restart.
import { useEffect, useState } from 'react';
import { relaunch } from '../bridge/process';
import { check, downloadAndInstall } from '../bridge/updater';
import {
  downloadLabel,
  downloadStarted,
  initialBannerState,
  installFailed,
  installed,
  megabyteLine,
  onDownloadEvent,
  type BannerState,
} from './updateProgress';

export function UpdateBanner() {
  const [state, setState] = useState<BannerState>(initialBannerState);

  useEffect(() => {
    let live = true;
    check().then(
      (update) => {
        if (live && update) setState((s) => ({ ...s, update, phase: 'available' }));
      },
      () => undefined, // no release, no network: the banner stays hidden
    );
    return () => {
      live = false;
    };
  }, []);

  if (state.phase === 'idle' || state.dismissed || !state.update) return null;
  const update = state.update;

  async function install() {
    setState(downloadStarted);
    try {
      await downloadAndInstall(update, (event) => setState((s) => onDownloadEvent(s, event)));
      setState(installed);
    } catch (error) {
      setState((s) => installFailed(s, error));
    }
  }

  const restart = () => relaunch().catch(() => undefined); // refused: the button stays
  const dismiss = () => setState((s) => ({ ...s, dismissed: true }));
  const megabytes = megabyteLine(state);

  return (
    <aside className="update-banner" aria-label="Application update">
      <div className="update-banner-title">
        <span>{state.phase === 'ready' ? 'Update ready' : 'Update available'}</span>
        {state.phase !== 'downloading' && (
          <button
            type="button"
            className="update-banner-dismiss"
            title="Dismiss"
            aria-label="Dismiss"
            onClick={dismiss}
          >
            ✕
          </button>
        )}
      </div>
      <div className="update-banner-body">
        {state.phase === 'available' && (
          <>
            <div className="update-banner-version">Kavlor {update.version}</div>
            {update.body ? <div className="update-banner-notes">{update.body}</div> : null}
            {state.failure && (
              <div className="update-banner-failure" role="alert">
                {state.failure}
              </div>
            )}
            <button type="button" className="accent-button" onClick={install}>
              Download &amp; Install
            </button>
          </>
        )}
        {state.phase === 'downloading' && (
          <>
            <div className="update-banner-status">{downloadLabel(state)}</div>
            <div className="update-banner-track">
              {state.totalBytes > 0 ? (
                <div className="update-banner-fill" style={{ width: `${state.percent}%` }} />
              ) : (
                <div className="update-banner-fill indeterminate" />
              )}
            </div>
            {megabytes && <div className="update-banner-bytes">{megabytes}</div>}
          </>
        )}
        {state.phase === 'ready' && (
          <>
            <div className="update-banner-status">Installation complete. Restart to apply.</div>
            <button type="button" className="accent-button" onClick={restart}>
              Restart Now
            </button>
          </>
        )}
      </div>
    </aside>
  );
}
