// The flows of other modules that a sign-in starts. AppRoot takes them as a
// property so tests can drive the shell with their own.
import type { Backend } from '../backend';
import { loadProfile, restoreOrRegisterDevice, type ProfileRecord } from '../deviceRegistration';

export interface ShellFlows {
  /** Hands the session to the native side, then restores the device registration or asks for a name. */
  restoreOrRegisterDevice(userId: string, accessToken: string, showDeviceDialog: () => void): Promise<void>;
  /** Reads the user's profile; `setProfile` is called only when a row arrives. */
  loadProfile(userId: string, setProfile: (profile: ProfileRecord) => void): Promise<void>;
}

export const shellFlows = (backend: Backend): ShellFlows => ({
  restoreOrRegisterDevice,
  loadProfile: (userId, setProfile) => loadProfile(userId, setProfile, backend),
});
