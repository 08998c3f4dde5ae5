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

const HYPHENATED_UUID = /^([0-9a-f]{8})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{12})$/i;
const PLAIN_UUID = /^([0-9a-f]{8})([0-9a-f]{4})([0-9a-f]{4})([0-9a-f]{4})([0-9a-f]{12})$/i;

/**
 * A UUID in its canonical form (lower case, hyphens 8-4-4-4-12), from that form in any letter case,
 * without hyphens, or either in braces; null for any other text.
 */
export function canonicalUuid(id: string): string | null {
  const inner = id.startsWith('{') && id.endsWith('}') ? id.slice(1, -1) : id;
  const groups = HYPHENATED_UUID.exec(inner) ?? PLAIN_UUID.exec(inner);
  return groups ? groups.slice(1).join('-').toLowerCase() : null;
}

/** Device ids are UUIDs and compare as such; an id that is not one compares as its text. */
export function sameDeviceId(a: string, b: string): boolean {
  const uuidA = canonicalUuid(a);
  const uuidB = canonicalUuid(b);
  return uuidA !== null && uuidB !== null ? uuidA === uuidB : a === b;
}

export const isCurrentDevice = (row: DeviceRow, currentDeviceId: string): boolean =>
  currentDeviceId !== '' && sameDeviceId(text(row.device_id), currentDeviceId);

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
