import type { CSSProperties } from 'react';
import { formatSyncTime } from './rules';

export interface StatusStripProps {
  syncing: boolean;
  lastSynced: string | null;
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

/** Under the header on every screen: a run is active, or when the last backup was made. */
export function StatusStrip({ syncing, lastSynced }: StatusStripProps) {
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
  return (
    <div style={{ ...strip, background: '#f5f9f8', color: '#7a9490' }} role="status">
      {lastSynced === null ? 'Not yet synced' : `Last synced: ${formatSyncTime(lastSynced)}`}
    </div>
  );
}
