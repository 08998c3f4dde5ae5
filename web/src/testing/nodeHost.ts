// A Node implementation of the native side's framework commands, on real
// files, for logic tests that run without the window. Native commands
// (no "plugin:" prefix) go to `native`, which a test may fill in.
import { createDecipheriv, createHash, randomBytes } from 'node:crypto';
import { promises as fsp, readFileSync, readdirSync } from 'node:fs';
import { hostname } from 'node:os';
import * as nodePath from 'node:path';
import { temporaryName } from '../backupFormat';
import { OWNER_ARG, type FileKind, type Transport } from '../bridge';

type Args = Record<string, unknown>;
type Handler = (args: Args) => unknown;

export interface NodeHost extends Transport {
  /** Directories answered by plugin:path|resolve_directory. */
  directories: Record<string, string>;
  /** What plugin:dialog|open answers next (null: the user cancels). */
  dialogAnswer: string | null;
  /** Every call made, in order: command and arguments. */
  calls: { command: string; args: Args }[];
  /** Native command handlers by name. */
  native: Record<string, Handler>;
  /** Overrides for single framework commands (fault injection). */
  overrides: Record<string, Handler>;
  /** A new document in the window: the page's owners and transfers end; later calls are the new page's. */
  reloadPage(): void;
}

interface PendingFetch {
  request?: { url: string; method: string; headers: [string, string][]; body: string | null };
  response?: Response;
  controller: AbortController;
}

/** How the file system below `root` treats names; the default keeps every name as given. */
export interface NodeHostOptions {
  /** Names are found whatever their letter case, as on a case-insensitive (case-preserving) file system. */
  ignoreCase?: boolean;
  /** Names are stored and listed decomposed (NFD) and found whatever their normal form, as on HFS+. */
  decomposedNames?: boolean;
  /** Names that exFAT refuses cannot be created. */
  refuseUnportable?: boolean;
}

const OWNER_ENDED = 'the work this call belongs to has ended';

/**
 * The owners of one page, as the host keeps them in the page's work: made by
 * the page's request, refused once ended or when the page never made them; a
 * change to the disk is checked for that first, then made.
 */
function pageOwners() {
  let next = 1;
  let pageEnded = false;
  const working = new Set<unknown>();
  const committing = new Map<unknown, Set<Promise<unknown>>>();
  return {
    make(): number {
      if (pageEnded) throw new Error('the page that asked for an owner is gone');
      const owner = next++;
      working.add(owner);
      return owner;
    },
    refuse(owner: unknown) {
      if (owner !== undefined && !working.has(owner)) throw new Error(OWNER_ENDED);
    },
    /** Makes the change unless its owner has ended; an end waits for the changes under way. */
    async commit<T>(owner: unknown, change: () => Promise<T>): Promise<T> {
      this.refuse(owner);
      const running = change();
      const set = committing.get(owner) ?? new Set<Promise<unknown>>();
      committing.set(owner, set);
      set.add(running);
      try {
        return await running;
      } finally {
        set.delete(running);
        if (set.size === 0) committing.delete(owner);
      }
    },
    async end(owner: unknown) {
      working.delete(owner);
      await Promise.allSettled([...(committing.get(owner) ?? [])]);
    },
    /** The page is gone: all of its owners have ended. */
    endAll() {
      pageEnded = true;
      working.clear();
    },
  };
}

type PageOwners = ReturnType<typeof pageOwners>;

export function createNodeHost(root: string, options: NodeHostOptions = {}): NodeHost {
  const names = nameRules(root, options);
  const fetches = new Map<number, PendingFetch>();
  let page = pageOwners();
  /** The page each call came from, as the host routes it. */
  const pageOfCall = new WeakMap<Args, PageOwners>();
  const ownersOf = (args: Args) => pageOfCall.get(args) ?? page;
  const ownerOf = (args: Args) => args[OWNER_ARG];
  /** Makes a change of the call unless its owner has ended. */
  const commit = <T>(args: Args, change: () => Promise<T>) => ownersOf(args).commit(ownerOf(args), change);
  /** The atomic write of the host: the rename is the change that an ended owner no longer makes. */
  const writeAtomically = (args: Args, path: string, data: Buffer) =>
    atomicWrite(path, data, names, (rename) => commit(args, rename));
  /** Requests whose download into a file is under way. */
  const running = new Set<number>();
  let nextRid = 1;

  const given = (args: Args, key: string): string => {
    const v = args[key];
    if (typeof v !== 'string') throw new Error(`invalid args \`${key}\`: expected a string`);
    return v;
  };
  const isPath = (key: string) => key === 'path' || key === 'oldPath' || key === 'newPath';
  const str = (args: Args, key: string): string => (isPath(key) ? names.spelled(given(args, key)) : given(args, key));
  /** A path the command may create: its last name must be one the file system accepts. */
  const created = (args: Args, key: string): string => names.creatable(str(args, key));

  const framework: Record<string, Handler> = {
    'plugin:path|resolve_directory': (a) => {
      const dir = host.directories[str(a, 'directory')];
      if (!dir) throw new Error(`unknown directory ${String(a.directory)}`);
      return dir;
    },
    'plugin:path|join': (a) => nodePath.join(...(a.paths as string[])),
    'plugin:fs|mkdir': async (a) => {
      const recursive = Boolean((a.options as { recursive?: boolean } | undefined)?.recursive);
      await commit(a, () => fsp.mkdir(created(a, 'path'), { recursive }));
      return null;
    },
    'plugin:fs|read_dir': async (a) => {
      const dir = str(a, 'path');
      const entries = await fsp.readdir(dir, { withFileTypes: true });
      return Promise.all(
        entries.map(async (e) => ({
          name: e.name,
          isFile: e.isFile(),
          isDirectory: e.isDirectory(),
          isSymlink: e.isSymbolicLink(),
          ...(e.isFile() ? { size: (await fsp.lstat(nodePath.join(dir, e.name))).size } : {}),
        })),
      );
    },
    'plugin:fs|read_text_file': (a) => fsp.readFile(str(a, 'path'), 'utf8'),
    'plugin:fs|write_text_file': async (a) => {
      const data = Buffer.from(str(a, 'data'), 'utf8');
      // Made exclusively: fails when the file exists.
      if ((a.options as { createNew?: boolean } | undefined)?.createNew)
        await commit(a, () => fsp.writeFile(created(a, 'path'), data, { flag: 'wx' }));
      else await writeAtomically(a, created(a, 'path'), data);
      return null;
    },
    'plugin:fs|exists': async (a) =>
      fsp.access(str(a, 'path')).then(
        () => true,
        () => false,
      ),
    'plugin:fs|remove': async (a) => {
      const recursive = Boolean((a.options as { recursive?: boolean } | undefined)?.recursive);
      const p = str(a, 'path');
      const st = await fsp.lstat(p);
      await commit(a, () => (st.isDirectory() ? fsp.rm(p, { recursive, force: false }) : fsp.unlink(p)));
      return null;
    },
    'plugin:fs|rename': async (a) => {
      await commit(a, () => fsp.rename(str(a, 'oldPath'), created(a, 'newPath')));
      return null;
    },
    'plugin:process|identity': () => ({ host: hostname(), machine: machineId(), pid: process.pid }),
    'plugin:process|running': (a) => {
      try {
        process.kill(a.pid as number, 0);
        return true;
      } catch (e) {
        return (e as NodeJS.ErrnoException).code === 'EPERM';
      }
    },
    'plugin:work|new_owner': (a) => ownersOf(a).make(),
    'plugin:work|end_owner': async (a) => {
      await ownersOf(a).end(a.owner);
      return null;
    },
    'plugin:dialog|open': () => host.dialogAnswer,
    'plugin:opener|reveal_item_in_dir': () => null,
    'plugin:http|fetch': (a) => {
      const c = a.clientConfig as { url: string; method: string; headers: [string, string][]; data: string | null };
      const rid = nextRid++;
      fetches.set(rid, {
        request: { url: c.url, method: c.method, headers: c.headers, body: c.data },
        controller: new AbortController(),
      });
      return rid;
    },
    'plugin:http|fetch_send': async (a) => {
      const rid = a.rid as number;
      const f = fetches.get(rid);
      if (!f?.request) throw new Error('invalid request id');
      const r = f.request;
      const res = await fetch(r.url, {
        method: r.method,
        headers: r.headers,
        body: r.body ?? undefined,
        signal: f.controller.signal,
      });
      f.response = res;
      return { status: res.status, statusText: res.statusText, url: res.url, headers: [...res.headers], rid };
    },
    'plugin:http|fetch_running': (a) => running.has(a.rid as number),
    'plugin:http|fetch_cancel': (a) => {
      fetches.get(a.rid as number)?.controller.abort();
      return null;
    },
    'plugin:http|fetch_cancel_body': (a) => {
      fetches.get(a.rid as number)?.controller.abort();
      fetches.delete(a.rid as number);
      return null;
    },
  };

  const binary: Record<string, (args: Args, body?: Uint8Array) => Promise<Uint8Array>> = {
    'plugin:fs|write_file': async (a, body) => {
      await writeAtomically(a, created(a, 'path'), Buffer.from(body ?? new Uint8Array()));
      return new Uint8Array();
    },
    'plugin:http|fetch_to_file': async (a, body) => {
      const rid = a.rid as number;
      const f = fetches.get(rid);
      if (!f?.request || running.has(rid)) throw new Error(`invalid request id ${rid}`);
      // The entry stays while the transfer runs: a cancel reaches it.
      running.add(rid);
      try {
        const write = (path: string, data: Buffer) => writeAtomically(a, path, data);
        const answer = await downloadToFile(f.request.url, created(a, 'path'), body, f.controller.signal, write);
        return new TextEncoder().encode(JSON.stringify(answer));
      } finally {
        running.delete(rid);
        fetches.delete(rid);
      }
    },
    'plugin:http|fetch_read_body': async (a) => {
      const rid = a.rid as number;
      const f = fetches.get(rid);
      if (!f?.response) throw new Error('invalid request id');
      fetches.delete(rid);
      return new Uint8Array(await f.response.arrayBuffer());
    },
  };

  const host: NodeHost = {
    directories: {
      AppLocalData: nodePath.join(root, 'local-data'),
      Home: root,
    },
    dialogAnswer: null,
    calls: [],
    native: {},
    overrides: {},
    reloadPage() {
      page.endAll();
      for (const f of fetches.values()) f.controller.abort();
      fetches.clear();
      page = pageOwners();
    },
    async invoke(command, args) {
      host.calls.push({ command, args });
      const handler = host.overrides[command] ?? framework[command] ?? host.native[command];
      if (!handler) throw `Command ${command} not found`;
      try {
        if (!pageOfCall.has(args)) pageOfCall.set(args, page);
        ownersOf(args).refuse(ownerOf(args));
        return await handler(args);
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
    },
    async invokeBinary(command, args, body) {
      host.calls.push({ command, args });
      const override = host.overrides[command];
      try {
        if (!pageOfCall.has(args)) pageOfCall.set(args, page);
        ownersOf(args).refuse(ownerOf(args));
        if (override) return (await override({ ...args, body })) as Uint8Array;
        const handler = binary[command];
        if (!handler) throw new Error(`Command ${command} not found`);
        return await handler(args, body);
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
    },
    fileUrl(path: string, kind: FileKind) {
      return kind === 'video'
        ? `http://127.0.0.1:1/media/${encodeURIComponent(path)}`
        : `asset://localhost/${encodeURIComponent(path)}`;
    },
  };
  return host;
}

interface NameRules {
  /** `path` with each segment below `root` spelled as the entry the file system finds for it, or stores it as. */
  spelled(path: string): string;
  /** `path` itself, once its last name is known to be one the file system accepts (else an error). */
  creatable(path: string): string;
}

/** Characters, and ends of names, that exFAT refuses (control characters aside). */
const EXFAT_REFUSED = /["*/:<>?\\|]|[. ]$/;
const refusedByExfat = (name: string) =>
  EXFAT_REFUSED.test(name) || name.length > 255 || [...name].some((c) => c.charCodeAt(0) < 0x20);

function nameRules(
  root: string,
  { ignoreCase = false, decomposedNames: decomposed = false, refuseUnportable = false }: NodeHostOptions,
) {
  const key = (name: string) => {
    const form = decomposed ? name.normalize('NFC') : name;
    return ignoreCase ? form.toLowerCase() : form;
  };
  const stored = (name: string) => (decomposed ? name.normalize('NFD') : name);
  const rules: NameRules = {
    spelled(path) {
      const relative = nodePath.relative(root, path);
      if (!(ignoreCase || decomposed) || relative.startsWith('..') || nodePath.isAbsolute(relative)) return path;
      let spelled = root;
      for (const segment of relative.split(nodePath.sep).filter((s) => s !== '')) {
        let entries: string[] = [];
        try {
          entries = readdirSync(spelled);
        } catch {
          // A folder that does not exist holds no other spelling.
        }
        const found = entries.includes(segment) ? segment : entries.find((n) => key(n) === key(segment));
        spelled = nodePath.join(spelled, found ?? stored(segment));
      }
      return spelled;
    },
    creatable(path) {
      const name = nodePath.basename(path);
      if (refuseUnportable && refusedByExfat(name)) {
        throw new Error(`cannot create ${path}: Invalid argument (os error 22)`);
      }
      return path;
    },
  };
  return rules;
}

/** The computer's machine id, as the host reads it: 32 hex digits, or "". */
function machineId(): string {
  for (const path of ['/etc/machine-id', '/var/lib/dbus/machine-id']) {
    try {
      const id = readFileSync(path, 'utf8').split('\n')[0];
      if (/^[0-9a-fA-F]{32}$/.test(id)) return id;
    } catch {
      // not there
    }
  }
  return '';
}

const failure = (stage: string, message: string) => ({ stage, message });

/**
 * The host's download into a file: a 2xx body, decrypted with the key
 * material (AES-256-GCM key, IV, tag) when given, hashed and written
 * atomically; any other status writes nothing. Rejects with {stage, message}.
 */
async function downloadToFile(
  url: string,
  path: string,
  keyMaterial: Uint8Array | undefined,
  signal: AbortSignal,
  write: (path: string, data: Buffer) => Promise<void>,
) {
  let response: Response;
  try {
    response = await fetch(url, { signal });
  } catch (e) {
    throw failure(signal.aborted ? 'cancelled' : 'request', (e as Error).message);
  }
  if (!response.ok) {
    await response.body?.cancel();
    return { status: response.status, statusText: response.statusText };
  }
  let data: Buffer;
  try {
    data = Buffer.from(await response.arrayBuffer());
  } catch {
    throw failure('body', 'the connection was closed while downloading');
  }
  if (keyMaterial?.length) {
    const key = Buffer.from(keyMaterial);
    try {
      const decipher = createDecipheriv('aes-256-gcm', key.subarray(0, 32), key.subarray(32, 44));
      decipher.setAuthTag(key.subarray(44, 60));
      data = Buffer.concat([decipher.update(data), decipher.final()]);
    } catch {
      throw failure('decrypt', 'The authentication tag does not match the data.');
    } finally {
      key.fill(0);
    }
  }
  try {
    await write(path, data);
  } catch (e) {
    throw failure('write', (e as Error).message);
  }
  const sha256 = createHash('sha256').update(data).digest('hex');
  return { status: response.status, statusText: response.statusText, size: data.length, sha256 };
}

/**
 * Like the host's atomic writer: its temporary name beside the target, then a rename, made through `commit` (which may refuse it; the
 * temporary file then goes).
 */
async function atomicWrite(
  path: string,
  data: Buffer,
  names: NameRules,
  commit: (rename: () => Promise<void>) => Promise<void>,
): Promise<void> {
  const tmp = names.creatable(
    nodePath.join(nodePath.dirname(path), temporaryName(nodePath.basename(path), randomBytes(8).toString('hex'))),
  );
  await fsp.writeFile(tmp, data);
  await commit(() => fsp.rename(tmp, path)).catch(async (e: unknown) => {
    await fsp.rm(tmp, { force: true });
    throw e;
  });
}
