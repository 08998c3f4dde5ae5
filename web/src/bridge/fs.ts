import { invoke, invokeBinary, type CallScope } from './index';

// Each command takes an optional scope: the caller's signal and bound (see bound.ts).

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** Bytes of a regular file; absent for other entries. */
  size?: number;
}

export const mkdir = (path: string, options: { recursive?: boolean } = {}, scope?: CallScope) =>
  invoke<null>('plugin:fs|mkdir', { path, options: { recursive: options.recursive ?? false } }, scope).then(
    () => undefined,
  );

export const readDir = (path: string, scope?: CallScope) => invoke<DirEntry[]>('plugin:fs|read_dir', { path }, scope);

export const readTextFile = (path: string, scope?: CallScope) =>
  invoke<string>('plugin:fs|read_text_file', { path }, scope);

/**
 * Atomic on the native side: a temporary file beside the target, flushed, then
 * renamed. `createNew`: fails when the target exists (made exclusively, not atomically).
 */
export const writeTextFile = (path: string, data: string, scope?: CallScope, options: { createNew?: boolean } = {}) =>
  invoke<null>('plugin:fs|write_text_file', { path, data, ...(options.createNew ? { options } : {}) }, scope).then(
    () => undefined,
  );

/** Atomic like writeTextFile; the bytes travel on the binary path. */
export const writeFile = (path: string, data: Uint8Array, scope?: CallScope) =>
  invokeBinary('plugin:fs|write_file', { path }, data, scope).then(() => undefined);

export const exists = (path: string, scope?: CallScope) => invoke<boolean>('plugin:fs|exists', { path }, scope);

export const remove = (path: string, options: { recursive?: boolean } = {}, scope?: CallScope) =>
  invoke<null>('plugin:fs|remove', { path, options: { recursive: options.recursive ?? false } }, scope).then(
    () => undefined,
  );

export const rename = (oldPath: string, newPath: string, scope?: CallScope) =>
  invoke<null>('plugin:fs|rename', { oldPath, newPath }, scope).then(() => undefined);
