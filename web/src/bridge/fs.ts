import { invoke, invokeBinary } from './index';

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** Bytes of a regular file; absent for other entries. */
  size?: number;
}

export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|mkdir', { path, options: { recursive: options.recursive ?? false } }).then(() => undefined);

export const readDir = (path: string) => invoke<DirEntry[]>('plugin:fs|read_dir', { path });

export const readTextFile = (path: string) => invoke<string>('plugin:fs|read_text_file', { path });

/** Atomic on the native side: a temporary file beside the target, flushed, then renamed. */
export const writeTextFile = (path: string, data: string) =>
  invoke<null>('plugin:fs|write_text_file', { path, data }).then(() => undefined);

/** Atomic like writeTextFile; the bytes travel on the binary path. */
export const writeFile = (path: string, data: Uint8Array) =>
  invokeBinary('plugin:fs|write_file', { path }, data).then(() => undefined);

export const exists = (path: string) => invoke<boolean>('plugin:fs|exists', { path });

export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  invoke<null>('plugin:fs|remove', { path, options: { recursive: options.recursive ?? false } }).then(() => undefined);

export const rename = (oldPath: string, newPath: string) =>
  invoke<null>('plugin:fs|rename', { oldPath, newPath }).then(() => undefined);
