import { useCallback, useEffect, useRef, useState } from 'react';
import { colour } from '../appShell/colourPalette';
import { errorText } from '../errorText';
import { removeDevice, type DeviceRow } from './commands';
import { deviceName, fetchDeviceList, formatLastSync, isCurrentDevice, platformOf, rowId } from './devices';
import { lastRestoreFailure } from './registration';

/** "Registered devices": the account's devices, this computer marked, the others removable. */
export function DevicesScreen() {
  const [deviceRows, setDeviceRows] = useState<DeviceRow[]>([]);
  const [currentDeviceId, setCurrentDeviceId] = useState('');
  const [loading, setLoading] = useState(true);
  const [removingId, setRemovingId] = useState<string | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  // Only the latest load may set the list: an earlier answer arriving later is dropped.
  const latestLoad = useRef(0);

  const loadDevices = useCallback(async () => {
    const load = ++latestLoad.current;
    setLoading(true);
    setErrorMessage(null);
    try {
      const list = await fetchDeviceList();
      if (load !== latestLoad.current) return;
      setDeviceRows(list.rows);
      setCurrentDeviceId(list.currentDeviceId);
    } catch (e) {
      if (load !== latestLoad.current) return;
      setErrorMessage(errorText(e));
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    void loadDevices();
  }, [loadDevices]);

  async function remove(id: string) {
    setRemovingId(id);
    setErrorMessage(null);
    try {
      await removeDevice(id);
      await loadDevices();
    } catch (e) {
      setErrorMessage(errorText(e));
    }
    setRemovingId(null);
  }

  const restoreFailure = lastRestoreFailure();
  return (
    <div style={{ flex: 1, background: colour.mint }}>
      <div style={{ maxWidth: 640, margin: '0 auto', padding: '24px 16px', color: colour.navy }}>
        <h1 style={{ margin: '0 0 16px', fontSize: 20 }}>Registered devices</h1>
        {restoreFailure !== null && (
          <p className="notice" style={{ marginBottom: 12 }}>
            This computer's registration could not be restored at sign-in: {restoreFailure}
          </p>
        )}
        {errorMessage !== null && (
          <p className="notice" role="alert" style={{ marginBottom: 12 }}>
            {errorMessage}
          </p>
        )}
        {loading ? (
          <p style={{ color: colour.muted }}>Loading…</p>
        ) : deviceRows.length === 0 ? (
          <p style={{ color: colour.muted }}>No devices registered yet.</p>
        ) : (
          <ul
            aria-label="Devices"
            style={{
              listStyle: 'none',
              margin: 0,
              padding: 0,
              border: `1px solid ${colour.border}`,
              borderRadius: 10,
              overflow: 'hidden',
            }}
          >
            {deviceRows.map((row, i) => (
              <DeviceItem
                key={rowId(row) || `row-${i}`}
                row={row}
                current={isCurrentDevice(row, currentDeviceId)}
                removing={removingId !== null && removingId === rowId(row)}
                onRemove={() => void remove(rowId(row))}
              />
            ))}
          </ul>
        )}
        <button type="button" className="framed-button" style={{ marginTop: 16 }} onClick={() => void loadDevices()}>
          Refresh
        </button>
      </div>
    </div>
  );
}

function DeviceItem({
  row,
  current,
  removing,
  onRemove,
}: {
  row: DeviceRow;
  current: boolean;
  removing: boolean;
  onRemove: () => void;
}) {
  const removable = !current && !removing && rowId(row) !== '';
  return (
    <li
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '12px 16px',
        background: current ? colour.tealLight : colour.white,
        borderTop: `1px solid ${colour.border}`,
        marginTop: -1,
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
          <strong style={{ overflowWrap: 'anywhere' }}>{deviceName(row)}</strong>
          {current && (
            <span
              style={{
                background: colour.teal,
                color: colour.white,
                borderRadius: 999,
                padding: '2px 8px',
                fontSize: 10,
                fontWeight: 700,
                letterSpacing: 0.5,
              }}
            >
              THIS DEVICE
            </span>
          )}
        </div>
        <div style={{ marginTop: 4, fontSize: 12, color: colour.muted }}>
          {platformOf(row)} · Last sync: {formatLastSync(row.last_sync)}
        </div>
      </div>
      <button
        type="button"
        title={current ? 'Cannot remove the current device' : 'Remove device'}
        disabled={!removable}
        onClick={onRemove}
        style={{
          padding: '5px 12px',
          borderRadius: 6,
          border: `1px solid ${colour.danger}`,
          background: 'transparent',
          color: colour.danger,
          fontSize: 13,
          cursor: removable ? 'pointer' : 'not-allowed',
          opacity: removable ? 1 : 0.35,
        }}
      >
        {removing ? 'Removing…' : 'Remove'}
      </button>
    </li>
  );
}
