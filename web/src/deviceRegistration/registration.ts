// After every sign-in: the session goes to the native side, then this
// computer's registration is restored, or the user is asked to name it.
import { errorText } from '../errorText';
import { storeSession, tryRestoreDeviceRegistration } from './commands';

let restoreFailure: string | null = null;

/** Why the last restore of this computer's registration failed; null once one has succeeded or none was tried. */
export const lastRestoreFailure = (): string | null => restoreFailure;

/** A registration succeeded: the earlier restore failure no longer applies. */
export const registrationSucceeded = (): void => {
  restoreFailure = null;
};

/**
 * Hands the session over and waits for it, then restores the registration;
 * calls `showDeviceDialog` when the computer has no saved name. Never fails:
 * a failed hand-over ends the flow, a failed restore is kept for the devices
 * screen to show, and neither opens the dialog.
 */
export async function restoreOrRegisterDevice(
  userId: string,
  accessToken: string,
  showDeviceDialog: () => void,
): Promise<void> {
  restoreFailure = null;
  try {
    await storeSession(userId, accessToken);
  } catch {
    return;
  }
  let restored: boolean;
  try {
    restored = (await tryRestoreDeviceRegistration()) === true;
  } catch (e) {
    restoreFailure = errorText(e);
    return;
  }
  if (!restored) showDeviceDialog();
}
