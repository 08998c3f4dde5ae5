import { invoke } from './index';

/** Shows the item selected in the desktop's file manager (the command takes a list of paths). */
export const revealItemInDir = (path: string) =>
  invoke<null>('plugin:opener|reveal_item_in_dir', { paths: [path] }).then(() => undefined);

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url }).then(() => undefined);
