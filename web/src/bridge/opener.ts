import { invoke } from './index';

/** Shows the item selected in the desktop's file manager. */
export const revealItemInDir = (path: string) =>
  invoke<null>('plugin:opener|reveal_item_in_dir', { path }).then(() => undefined);

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url }).then(() => undefined);
