import { invoke, type CallScope } from './index';

export const relaunch = () => invoke<null>('plugin:process|restart', {}).then(() => undefined);
export const exit = (code = 0) => invoke<null>('plugin:process|exit', { code }).then(() => undefined);

/** This process as the host knows it: the computer's name and machine id ("" when it has none), the process id. */
export interface ProcessIdentity {
  host: string;
  machine: string;
  pid: number;
}

export const processIdentity = (scope?: CallScope) => invoke<ProcessIdentity>('plugin:process|identity', {}, scope);

/** Whether a process of this id runs on this computer. */
export const processRunning = (pid: number, scope?: CallScope) =>
  invoke<boolean>('plugin:process|running', { pid }, scope);
