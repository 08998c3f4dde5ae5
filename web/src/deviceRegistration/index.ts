// Device registration after sign-in, and the profile and devices screens.
//
// For the shell:
// - `restoreOrRegisterDevice(userId, accessToken, showDeviceDialog)`: run after every sign-in and restored
//   sign-in, not awaited. Hands the session to the native side and waits for it, then restores this
//   computer's registration; calls `showDeviceDialog` (set `deviceDialogShown`) when it must be named.
//   Never rejects.
// - `loadProfile(userId, setProfile, backend?)`: run beside it, not awaited. Calls `setProfile` with the
//   user's `ProfileRecord` only when exactly one row arrives; never rejects. A late answer can arrive after
//   a sign-out, so the shell should apply it only while that user is still signed in.
// - `DeviceNameDialog` {onSuccess}: shown while `deviceDialogShown`; `onSuccess` clears it.
// - `ProfileScreen` {profile, backupFolder, onChangeFolder, onManageDevices} and `DevicesScreen` (no props).
export { restoreOrRegisterDevice } from './registration';
export { loadProfile, toProfileRecord, type ProfileRecord } from './profile';
export { DeviceNameDialog } from './DeviceNameDialog';
export { DevicesScreen } from './DevicesScreen';
export { ProfileRow, ProfileScreen } from './ProfileScreen';
