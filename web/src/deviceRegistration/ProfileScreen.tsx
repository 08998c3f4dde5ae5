import { useState, type CSSProperties, type ReactNode } from 'react';
import { colour } from '../appShell/colourPalette';
import { open } from '../bridge/dialog';
import { errorText } from '../errorText';
import type { ProfileRecord } from './profile';

const NONE = '—';

const rowStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 12,
  padding: '12px 20px',
  borderBottom: `1px solid ${colour.border}`,
};

const labelStyle: CSSProperties = {
  flex: '0 0 120px',
  width: 120,
  fontSize: 11,
  fontWeight: 700,
  letterSpacing: 0.5,
  textTransform: 'uppercase',
  color: colour.muted,
};

function Label({ children }: { children: ReactNode }) {
  return <span style={labelStyle}>{children}</span>;
}

/** One labelled line of the profile card; null or absent values show "—". */
export function ProfileRow({ label, value }: { label: string; value?: string | null }) {
  return (
    <div style={rowStyle}>
      <Label>{label}</Label>
      <span style={{ flex: 1, minWidth: 0, color: colour.navy, overflowWrap: 'anywhere' }}>{value ?? NONE}</span>
    </div>
  );
}

export function ProfileScreen({
  profile,
  backupFolder,
  onChangeFolder,
  onManageDevices,
}: {
  profile: ProfileRecord | null;
  backupFolder: string;
  onChangeFolder: (folder: string) => Promise<void>;
  onManageDevices: () => void;
}) {
  const [changing, setChanging] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const email = profile?.email ?? null;
  const specialty = profile?.specialty_name ?? null;
  const secondary = profile?.secondary_email;

  async function changeFolder() {
    setChanging(true);
    setRefusal(null);
    try {
      // The host says in words why it refuses a chosen folder.
      const chosen = await open({ directory: true, multiple: false }).catch((error: unknown) => {
        setRefusal(errorText(error));
        return null;
      });
      if (typeof chosen === 'string' && chosen !== '') await onChangeFolder(chosen);
    } catch {
      // The folder stays as it was.
    } finally {
      setChanging(false);
    }
  }

  return (
    <div className="info-page" style={{ overflowY: 'auto' }}>
      <h1 className="info-heading">Profile</h1>
      <div style={{ padding: 24 }}>
        <section
          aria-label="Account"
          style={{
            maxWidth: 520,
            margin: '0 auto',
            background: colour.white,
            border: `1px solid ${colour.border}`,
            borderRadius: 12,
            overflow: 'hidden',
          }}
        >
          <div
            style={{ display: 'flex', alignItems: 'center', gap: 14, padding: '18px 20px', background: colour.navy }}
          >
            <span
              aria-hidden="true"
              style={{
                flex: '0 0 44px',
                width: 44,
                height: 44,
                borderRadius: '50%',
                background: colour.teal,
                color: colour.white,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                fontSize: 18,
                fontWeight: 700,
              }}
              data-avatar=""
            >
              {email ? Array.from(email)[0].toUpperCase() : '?'}
            </span>
            <div style={{ minWidth: 0, color: colour.white }}>
              <div style={{ fontWeight: 700, overflowWrap: 'anywhere' }} data-head-email="">
                {email || NONE}
              </div>
              {specialty && <div style={{ fontSize: 12, opacity: 0.8 }}>{specialty}</div>}
            </div>
          </div>
          <ProfileRow label="Email" value={email} />
          {typeof secondary === 'string' && secondary !== '' && (
            <ProfileRow label="Secondary Email" value={secondary} />
          )}
          <ProfileRow label="Speciality" value={specialty} />
          <div style={rowStyle}>
            <Label>Backup folder</Label>
            <span style={{ flex: 1, minWidth: 0, wordBreak: 'break-all', color: colour.navy }} data-backup-folder="">
              {backupFolder || NONE}
            </span>
            <button type="button" className="framed-button" disabled={changing} onClick={() => void changeFolder()}>
              Change
            </button>
          </div>
          {refusal && (
            <p className="notice" role="alert" style={{ margin: '0 20px 12px' }}>
              {refusal}
            </p>
          )}
          <div style={{ padding: '16px 20px' }}>
            <button type="button" className="accent-button" onClick={onManageDevices}>
              Manage devices
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}
