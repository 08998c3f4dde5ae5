import type { CSSProperties } from 'react';
import { formatSyncTime, shownSyncTime, unfinishedSince, unfinishedText, type BackupStatus } from './rules';

export interface StatusStripProps extends BackupStatus {
  syncing: boolean;
}

// The same colours in both themes.
const strip: CSSProperties = {
  height: 'var(--status-strip-height)',
  display: 'flex',
  alignItems: 'center',
  gap: 6,
  padding: '0 16px',
  fontSize: 11,
  borderBottom: '1px solid #e2eae6',
  boxSizing: 'border-box',
};

/** Under the header on every screen: a run is active, or when the last complete backup was made and whether a later one did not finish. */
export function StatusStrip({ syncing, lastSynced, lastComplete }: StatusStripProps) {
  if (syncing) {
    return (
      <div style={{ ...strip, background: '#fffbea', color: '#92681a' }} role="status">
        <span className="spinning" style={{ fontSize: 12 }} aria-hidden="true">
          ↻
        </span>
        <span>Syncing…</span>
      </div>
    );
  }
  const status = { lastSynced, lastComplete };
  const shown = shownSyncTime(status);
  const unfinished = unfinishedSince(status);
  return (
    <div style={{ ...strip, background: '#f5f9f8', color: '#7a9490' }} role="status">
      {shown === null ? 'Not yet synced' : `Last synced: ${formatSyncTime(shown)}`}
      {unfinished !== null && (
        <span style={{ color: '#92681a', fontWeight: 600 }}>{` · ${unfinishedText(unfinished)}`}</span>
      )}
    </div>
  );
}
