// Placeholder exports until this module is built; the shell imports these names.
export function ProfileScreen(_props: {
  profile: unknown;
  backupFolder: string;
  onChangeFolder: (folder: string) => Promise<void>;
  onManageDevices: () => void;
}) {
  return null;
}
export function DevicesScreen() {
  return null;
}
export function DeviceNameDialog(_props: { onSuccess: () => void }) {
  return null;
}
