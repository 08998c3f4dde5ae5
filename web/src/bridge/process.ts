import { invoke } from './index';

export const relaunch = () => invoke<null>('plugin:process|restart', {}).then(() => undefined);
export const exit = (code = 0) => invoke<null>('plugin:process|exit', { code }).then(() => undefined);
