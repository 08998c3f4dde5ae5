// What the devices screen reads from a device row, and its list load.
import { getCurrentDeviceId, getUserDevices, type DeviceRow } from './commands';

export const NONE = '—';

export interface DeviceList {
  rows: DeviceRow[];
  currentDeviceId: string;
}

/** Both commands at once; fails with the first failure. */
export async function fetchDeviceList(): Promise<DeviceList> {
  const [rows, currentDeviceId] = await Promise.all([getUserDevices(), getCurrentDeviceId()]);
  return { rows, currentDeviceId };
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

/** The backend row id, the argument of `remove_device`; empty when the row has none. */
export const rowId = (row: DeviceRow): string => text(row.id);

export const deviceName = (row: DeviceRow): string => text(row.device_name);

export const platformOf = (row: DeviceRow): string => text(row.platform);

export const isCurrentDevice = (row: DeviceRow, currentDeviceId: string): boolean =>
  currentDeviceId !== '' && text(row.device_id) === currentDeviceId;

const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/**
 * A stored time in the default locale, medium date and short time; "—" when
 * absent, the stored text itself when it is not a readable time.
 */
export function formatLastSync(value: unknown): string {
  const stored = text(value);
  if (stored.trim() === '') return NONE;
  const time = new Date(stored);
  return Number.isNaN(time.getTime()) ? stored : dateTime.format(time);
}
