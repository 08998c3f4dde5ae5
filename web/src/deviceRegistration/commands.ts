// The native device commands, with the backend endpoint from the build settings.
import { invoke } from '../bridge';
import { buildSettings } from '../config';

/** A row of the account's `devices` table as `get_user_devices` passes it on. */
export type DeviceRow = Record<string, unknown>;

const endpoint = () => ({ supabaseUrl: buildSettings.supabaseUrl, anonKey: buildSettings.anonKey });

export const storeSession = (userId: string, accessToken: string) =>
  invoke<unknown>('store_session', { userId, accessToken });

/** True when the saved registration was restored; false when this computer has no saved name. */
export const tryRestoreDeviceRegistration = () => invoke<boolean>('try_restore_device_registration', endpoint());

export const getSuggestedDeviceName = () => invoke<string>('get_suggested_device_name');

export const registerDeviceOnLaunch = (deviceName: string) =>
  invoke<unknown>('register_device_on_launch', { deviceName, ...endpoint() });

/** The account's device rows, newest registered first. */
export async function getUserDevices(): Promise<DeviceRow[]> {
  const answer = await invoke<unknown>('get_user_devices', endpoint());
  if (!Array.isArray(answer)) throw 'get_user_devices: the answer is not a list';
  return answer.filter((r): r is DeviceRow => typeof r === 'object' && r !== null && !Array.isArray(r));
}

/** This computer's device id once a registration or restore has run in this process, else the empty text. */
export const getCurrentDeviceId = async () => {
  const id = await invoke<unknown>('get_current_device_id');
  return typeof id === 'string' ? id : '';
};

export const removeDevice = (deviceId: string) => invoke<unknown>('remove_device', { deviceId, ...endpoint() });
