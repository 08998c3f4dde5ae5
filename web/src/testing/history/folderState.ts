// What a backup folder holds, read straight from the disk, and how its file
// system compares names.
import { createHash } from 'node:crypto';
import { promises as fsp } from 'node:fs';
import * as nodePath from 'node:path';
import { temporaryTarget } from '../../backupFormat';
import type { NodeHostOptions } from '../nodeHost';
import type { FileSystemRule } from './steps';

export interface IndexMember {
  folder: string;
  base: string;
  moving_from?: string;
}

export interface Entry {
  file_id: unknown;
  filename: string;
  file_size: number;
  file_hash: string | null;
  skipped?: boolean;
}

export interface CaseRecord {
  case_id: unknown;
  folder_name: string;
  photos: Entry[];
  videos: Entry[];
  [key: string]: unknown;
}

export interface FolderState {
  /** case_index.json as it parses, or null when it is missing. */
  index: Record<string, IndexMember> | null;
  /** Names of the top-level folders. */
  folders: string[];
  /** case_data.json of each top-level folder that has one, by folder name. */
  records: Map<string, CaseRecord>;
  /** Every file below the folder: relative path -> SHA-256. */
  files: Map<string, string>;
  /** JSON files that do not parse. */
  unreadable: string[];
}

export const HOST_OPTIONS: Record<FileSystemRule, NodeHostOptions> = {
  'case-sensitive': {},
  'case-insensitive': { ignoreCase: true },
  decomposed: { decomposedNames: true },
  exfat: { ignoreCase: true, refuseUnportable: true },
};

/** The key under which the rule's file system finds a name. */
export function nameKeyOf(rule: FileSystemRule): (name: string) => string {
  const { ignoreCase = false, decomposedNames: decomposed = false } = HOST_OPTIONS[rule];
  return (name) => {
    const form = decomposed ? name.normalize('NFC') : name;
    return ignoreCase ? form.toLowerCase() : form;
  };
}

/** A temporary file of the host's atomic writer. */
export const isTemporary = (path: string) => temporaryTarget(nodePath.basename(path)) !== null;

async function parsed(path: string): Promise<unknown> {
  return JSON.parse(await fsp.readFile(path, 'utf8'));
}

/** `read`'s answer, or null for an entry that went meanwhile. */
const unlessGone = <T>(read: Promise<T>): Promise<T | null> =>
  read.catch((e: NodeJS.ErrnoException) => {
    if (e.code === 'ENOENT') return null;
    throw e;
  });

/**
 * The folder as it is now. Work of an ended run may still end meanwhile (its
 * temporary files go): an entry that goes while it is read is left out.
 */
export async function readFolder(folder: string): Promise<FolderState> {
  const files = new Map<string, string>();
  const unreadable: string[] = [];
  const walk = async (dir: string) => {
    for (const entry of (await unlessGone(fsp.readdir(dir, { withFileTypes: true }))) ?? []) {
      const full = nodePath.join(dir, entry.name);
      if (entry.isDirectory()) {
        await walk(full);
        continue;
      }
      const bytes = await unlessGone(fsp.readFile(full));
      if (bytes === null) continue;
      const path = nodePath.relative(folder, full);
      files.set(path, createHash('sha256').update(bytes).digest('hex'));
      if (path.endsWith('.json') && !isTemporary(path)) {
        try {
          JSON.parse(bytes.toString('utf8'));
        } catch {
          unreadable.push(path);
        }
      }
    }
  };
  await walk(folder);
  const top = await fsp.readdir(folder, { withFileTypes: true });
  const folders = top.filter((e) => e.isDirectory()).map((e) => e.name);
  const records = new Map<string, CaseRecord>();
  const readable = (path: string) => files.has(path) && !unreadable.includes(path);
  for (const name of folders) {
    const path = nodePath.join(name, 'case_data.json');
    const record = readable(path) ? await unlessGone(parsed(nodePath.join(folder, path))) : null;
    if (record !== null) records.set(name, record as CaseRecord);
  }
  const index = readable('case_index.json')
    ? ((await unlessGone(parsed(nodePath.join(folder, 'case_index.json')))) as Record<string, IndexMember> | null)
    : null;
  return { index, folders, records, files, unreadable };
}
