import { invoke } from './index';

export type BaseDirectory =
  | 'AppLocalData'
  | 'AppData'
  | 'AppConfig'
  | 'AppCache'
  | 'AppLog'
  | 'Home'
  | 'Document'
  | 'Download'
  | 'Desktop'
  | 'Picture'
  | 'Video'
  | 'Temp';

export const resolveDirectory = (directory: BaseDirectory) =>
  invoke<string>('plugin:path|resolve_directory', { directory });

export const appLocalDataDir = () => resolveDirectory('AppLocalData');

export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
