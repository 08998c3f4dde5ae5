import { invoke } from './index';

export interface OpenOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** A native chooser; null when the user cancels. */
export const open = (options: OpenOptions = {}) => invoke<string | null>('plugin:dialog|open', { options });
