import { color, amberBanner } from './styles';

export function PendingSyncBanner() {
  return (
    <div role="status" style={amberBanner}>
      <span aria-hidden="true">⏳</span> <strong>5 cases are waiting to sync.</strong> Further edits are paused until
      the current sync completes.
    </div>
  );
}

export function EditLimitBanner() {
  return (
    <div role="status" style={amberBanner}>
      <span aria-hidden="true">⏳</span> <strong>Edit limit reached.</strong> 5 cases are waiting to sync — please go
      back and wait for the sync to complete before making more edits.
    </div>
  );
}

export function OfflineBanner() {
  return (
    <div
      role="status"
      style={{
        fontSize: 12,
        fontWeight: 500,
        color: color('alertText'),
        background: color('alertBg'),
        border: `1px solid ${color('alertBorder')}`,
        borderRadius: 6,
        padding: '8px 12px',
        marginTop: 12,
      }}
    >
      <span aria-hidden="true">⚡</span> You're offline. Viewing in read-only mode — connect to edit.
    </div>
  );
}

export function TwoDeviceNotice() {
  return (
    <div
      style={{
        fontSize: 11,
        color: color('alertText'),
        background: color('alertBg'),
        border: `1px solid ${color('alertBorder')}`,
        borderRadius: 6,
        padding: '6px 10px',
        marginTop: 10,
      }}
    >
      Avoid editing the same case on two devices at once. Complete any sync before editing to prevent overwrites.
    </div>
  );
}

/** Covers the field table while a backup run is active and takes every click. */
export function SyncingOverlay() {
  return (
    <div
      data-testid="syncing-overlay"
      role="status"
      style={{
        position: 'absolute',
        inset: 0,
        background: 'rgba(15, 28, 44, 0.45)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        borderRadius: 6,
        zIndex: 2,
      }}
    >
      <div style={{ background: color('white'), borderRadius: 10, padding: '20px 28px', textAlign: 'center' }}>
        <div className="spinning" style={{ fontSize: 28 }} aria-hidden="true">
          ↻
        </div>
        <div style={{ fontSize: 14, fontWeight: 700, color: color('navy') }}>Sync in progress</div>
        <div style={{ fontSize: 12, color: color('muted') }}>Editing is disabled until the sync completes.</div>
      </div>
    </div>
  );
}
