export { AppRoot, type AppRootProps } from './AppRoot';
export { AppHeader } from './AppHeader';
export { BackupFolderChooser } from './BackupFolderChooser';
export { LoginScreen } from './LoginScreen';
export { ThemeProvider, useTheme, type ThemeContextValue } from './theme';
export { colour, colourPalette, cssPropertyOf, type ColourName } from './colourPalette';
export {
  THEME_KEY,
  NO_REMEMBER_KEY,
  applyStartupSessionRule,
  backupFolderKey,
  isBackendSessionKey,
  removeBackendSessionEntries,
} from './localSettings';
export type { ShellFlows } from './flows';
export type { UserSession } from './session';
export { headerTabs, markedTab, type ScreenId, type ShellState, type TabId } from './shellState';
