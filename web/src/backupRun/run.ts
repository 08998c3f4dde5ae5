// The backup run: the signed-in surgeon's records and media into the backup folder.
import { getBackend, type Backend } from '../backend';
import {
  CASE_DATA_FILE,
  CASE_INDEX_FILE,
  HOSPITALS_SUMMARY_FILE,
  NameSet,
  OLD_LAYOUT_PREFIX,
  PHOTOS_FOLDER,
  REVENUE_SUMMARY_FILE,
  VIDEOS_FOLDER,
  buildCaseRecord,
  buildHospitalSummaries,
  buildHospitalsSummaryFile,
  buildRevenueSummary,
  caseFolderBase,
  caseIndexOf,
  formatJson,
  isObject,
  ignoresLetterCase,
  joinPath,
  mediaKey,
  nameKey,
  patientOf,
  previousEntriesOf,
  readEarlierRecord,
  recordWithout,
  temporaryTarget,
  uniqueFolderName,
  type CaseIndexEntry,
  type EarlierRecord,
  type JsonObject,
  type JsonValue,
  type MediaEntry,
  type RevenueAnswers,
} from '../backupFormat';
import type { CallScope } from '../bridge';
import { NoAnswerError, bounded, boundedRequest } from '../bridge/bound';
import { exists, mkdir, readDir, readTextFile, remove, rename, writeTextFile, type DirEntry } from '../bridge/fs';
import { processIdentity } from '../bridge/process';
import { buildSettings } from '../config';
import { errorText } from '../errorText';
import { decryptField, fetchDataKey, hasMediaKeyInfo, looksEncrypted, type BackendAccess } from '../mediaAccess';
import { readCases, readTable } from './backendReads';
import { RunFailed, RunStopped, runExclusive, type RunControl } from './exclusive';
import { LOCK_REFRESH_MS, LOCK_RELEASE_MS, takeFolderLock, type FolderLock } from './folderLock';
import { caseTails } from './caseTails';
import {
  backupMediaList,
  listingOf,
  entriesAfter,
  movedEntries,
  movesNoteOf,
  MOVES_NOTE,
  planMedia,
  planMoves,
  runMoves,
  type FolderListing,
  type MoveStep,
  withMovedEntries,
  type MediaRun,
  type Moved,
} from './media';
import { NO_PROGRESS_MS, watchItem } from './watchdog';
import type { AbortFlag, BackupProgress, ProgressCallback } from './types';

export interface RunDeps {
  access: BackendAccess;
  now: () => Date;
  /** How long one step of a media item or of a case's record may wait without progress (default 10 minutes). */
  noProgressMs?: number;
}

/** The build settings' backend, through `client` (the shell's) or the shared client. */
export function defaultRunDeps(client: Backend = getBackend()): RunDeps {
  return {
    access: { client, url: buildSettings.supabaseUrl, anonKey: buildSettings.anonKey },
    now: () => new Date(),
  };
}

/** How a run ended without an error. */
export type BackupOutcome = 'completed' | 'stopped';

/** Thrown inside a run that sign-out has stopped; the run then ends as stopped. */
class RunTerminated extends Error {}

const OLD_LAYOUT_NAME = /^case_[0-9a-f-]{36}$/i;
/** Temporary files the host's atomic writes leave behind when the process dies mid-write. */
const STALE_TOP_LEVEL = new Set([HOSPITALS_SUMMARY_FILE, CASE_INDEX_FILE, REVENUE_SUMMARY_FILE]);
const STALE_CASE_DATA = new Set([CASE_DATA_FILE]);
const isStaleTemporary = (name: string, targets: Set<string>) => targets.has(temporaryTarget(name) ?? '');

const REVENUE_PROCEDURES = [
  'get_revenue_summary_metrics',
  'get_monthly_revenue_breakdown',
  'hospital_monthly_revenue_summary_desktop',
  'hospital_breakdown_previous_month',
] as const;

/**
 * Copies the signed-in user's records and media into `folder`. Resolves when
 * the run has finished or stopped on request; rejects with the failure's
 * message. A second request for the same folder waits for the first to end.
 */
export function runBackup(
  folder: string,
  onProgress: ProgressCallback,
  abortFlag: AbortFlag,
  deps: RunDeps = defaultRunDeps(),
): Promise<BackupOutcome> {
  return runExclusive(folder, abortFlag, async (control, previous) => {
    if (abortFlag.aborted || control.terminated) return 'stopped';
    const run = new Run(folder, onProgress, abortFlag, deps, control);
    try {
      return await run.perform(previous);
    } catch (e) {
      if (e instanceof RunTerminated || control.terminated) return 'stopped';
      throw await withFolderGone(folder, runError(run.failure ?? e), run.ownScope());
    } finally {
      await run.end();
    }
  });
}

/** The run's error in words; a wait past its bound says that the backup was stopped. */
function runError(e: unknown): Error {
  if (e instanceof NoAnswerError) return new Error(`${e.message}; the backup was stopped`);
  return e instanceof Error ? e : new Error(errorText(e));
}

class Run implements MediaRun {
  dataKey: CryptoKey | null = null;
  private userId: string | null = null;
  mediaTotal = 0;
  completed = 0;
  private failed = false;
  private ended = false;
  /** The first failure of the run, whatever the waits it ended then reject with. */
  failure: unknown = undefined;
  private lock: FolderLock | null = null;
  private lockRefresh: ReturnType<typeof setInterval> | undefined;
  private index = new Map<string, CaseIndexEntry>();
  /** Whether the backup folder's file system ignores letter case. */
  private ignoreCase = false;
  /** Names of the backup folder's entries and of the index's folders. */
  private namesInUse = new NameSet(false);
  private readonly tails = caseTails((e) => this.fail(e));

  constructor(
    readonly folder: string,
    private readonly onProgress: ProgressCallback,
    private readonly abortFlag: AbortFlag,
    private readonly deps: RunDeps,
    private readonly control: RunControl,
  ) {}

  get access(): BackendAccess {
    return this.deps.access;
  }
  get signal(): AbortSignal {
    return this.control.signal;
  }
  get noProgressMs(): number {
    return this.deps.noProgressMs ?? NO_PROGRESS_MS;
  }
  /** Every host call and backend request of the run: ended with the run, bounded. */
  get calls(): CallScope {
    return { signal: this.control.signal, boundMs: this.noProgressMs, owner: this.control.owner };
  }
  /** Calls that an item watch bounds (with its own words): ended with the run. */
  get watchedCalls(): CallScope {
    return { ...this.calls, boundMs: Infinity };
  }
  /** Calls once the run's waits have ended (its folder test): cut by a stop only. */
  ownScope(): CallScope {
    return { signal: this.control.stopSignal, boundMs: this.noProgressMs, owner: this.control.owner };
  }

  stopRequested(): boolean {
    return this.abortFlag.aborted || this.control.terminated;
  }

  /** Throws once the run may do nothing more: stopped from outside, or failed. */
  checkpoint(): void {
    if (this.control.terminated) throw new RunTerminated('stopped');
    if (this.failed || this.ended) throw new Error('backup run has ended');
  }

  /** The run failed (a media item, the lock): every other wait ends, nothing more is written. */
  fail(error?: unknown): void {
    if (error !== undefined && !(error instanceof RunFailed) && !(error instanceof RunStopped)) this.failure ??= error;
    this.failed = true;
    this.control.cancelTransfers();
  }

  /**
   * Nothing more of the run: its lock goes (a short wait), and
   * the host is told to end its calls (not awaited: the next run on the
   * folder waits for that).
   */
  async end(): Promise<void> {
    this.ended = true;
    clearInterval(this.lockRefresh);
    const lock = this.lock;
    this.lock = null;
    // Its own short bound, not cut by a stop; a stopped run does not wait for it.
    const scope = {
      signal: new AbortController().signal,
      boundMs: Math.min(this.noProgressMs, LOCK_RELEASE_MS),
      owner: this.control.owner,
    };
    const released = lock ? lock.release(scope).catch(() => undefined) : Promise.resolve();
    // Once the lock is gone, the host ends the run's calls.
    void released.then(() => this.control.drained()).catch(() => undefined);
    if (!this.control.terminated) await released;
  }

  report(progress: BackupProgress): void {
    if (this.failed || this.ended) return;
    this.onProgress(progress);
  }

  reportMedia(currentItem: string): void {
    this.report({ phase: 'media', totalFiles: this.mediaTotal, completedFiles: this.completed, currentItem });
  }

  private async writeText(path: string, text: string, scope: CallScope = this.calls): Promise<void> {
    this.checkpoint();
    await writeTextFile(path, text, scope);
  }

  private async writeJson(path: string, value: unknown): Promise<void> {
    await this.writeText(path, formatJson(value));
  }

  private async writeIndex(): Promise<void> {
    await this.writeJson(joinPath(this.folder, CASE_INDEX_FILE), this.index);
  }

  /** The run's steps; a failure of a case's record or prune is the run's failure. */
  async perform(previous: RunControl | undefined): Promise<BackupOutcome> {
    try {
      const outcome = await this.steps(previous);
      await this.tails.settle();
      return outcome;
    } catch (e) {
      await this.tails.settle().catch(() => undefined);
      throw this.failure ?? this.tails.failure()?.error ?? e;
    }
  }

  private async steps(previous: RunControl | undefined): Promise<BackupOutcome> {
    const client = this.access.client;
    const before = () => this.checkpoint();
    // The host's name for the run's calls comes first: every call after it carries it.
    await this.control.takeOwner(this.calls);
    const calls = this.calls;
    this.report({ phase: 'hospitals', totalFiles: 0, completedFiles: 0, currentItem: 'Fetching hospitals…' });
    const hospitals = await readTable(client, 'hospitals', 'id, name', before, calls);
    const payments = await readTable(client, 'payments', '*', before, calls);
    const reconciliations = await readTable(client, 'reconciliations', '*', before, calls);
    const consults = await readTable(client, 'opd_ipd_entries', '*', before, calls);

    this.report({ phase: 'cases', totalFiles: 0, completedFiles: 0, currentItem: 'Fetching cases…' });
    const cases = await readCases(client, before, calls);

    if (dataKeyNeeded(cases)) {
      this.checkpoint();
      this.dataKey = await fetchDataKey(this.access, calls);
      this.checkpoint();
      this.userId = await bounded(currentUserId(this.access), 'asking for the signed-in user', calls);
    }

    // What an earlier run on this folder left in flight lands before this run writes.
    if (previous) {
      const step = 'waiting for the file operations of the earlier backup of this folder';
      // An end whose answer never came is asked for once more, within a bound of its own.
      await bounded(previous.drained(), step, calls).catch((e: unknown) => {
        if (!(e instanceof NoAnswerError)) throw e;
        previous.forgetEnding();
        return bounded(previous.drained(), step, calls);
      });
    }
    // The folder is this run's before anything is written into it.
    await this.takeLock();
    const summaries = buildHospitalSummaries({ hospitals, payments, reconciliations, consults });
    const backupTime = this.deps.now().toISOString();
    await this.writeJson(
      joinPath(this.folder, HOSPITALS_SUMMARY_FILE),
      buildHospitalsSummaryFile(summaries, backupTime, cases.length),
    );

    this.mediaTotal = cases.reduce((n, c) => n + rowsOf(c, 'case_photos').length + rowsOf(c, 'case_videos').length, 0);
    this.completed = 0;
    this.reportMedia('');

    this.ignoreCase = await ignoresLetterCase(this.folder, calls);
    this.index = await this.readIndex();
    this.namesInUse = await this.listNamesInUse();
    await this.settleEarlierMoves();
    await this.sweepFoldersOfOtherCases(cases);
    const fullyBackedUp = new Set<string>();

    if (this.stopRequested()) return 'stopped';
    if (this.placeCases(cases)) await this.writeIndex();
    for (const row of cases) {
      if (this.stopRequested()) return 'stopped';
      const done = await this.backupCase(row, await this.settleMove(String(row.id)), backupTime);
      if (done === 'stopped') return 'stopped';
      if (done === 'complete') fullyBackedUp.add(String(row.id).toLowerCase());
    }

    await this.tails.settle();
    await this.writeIndex();
    await this.removeOldLayout(fullyBackedUp);

    this.report({ phase: 'revenue', totalFiles: 0, completedFiles: 0, currentItem: 'Fetching revenue summary…' });
    this.checkpoint();
    const answers = await readRevenue(this.access, calls);
    await this.writeJson(
      joinPath(this.folder, REVENUE_SUMMARY_FILE),
      buildRevenueSummary(answers, this.deps.now().toISOString()),
    );
    this.report({ phase: 'done', totalFiles: this.mediaTotal, completedFiles: this.mediaTotal, currentItem: '' });
    return 'completed';
  }

  /** This run holds the folder's lock from now on, refreshed while it works; a live lock ends it. */
  private async takeLock(): Promise<void> {
    this.checkpoint();
    const me = await processIdentity(this.calls);
    this.lock = await takeFolderLock(this.folder, me, this.deps.now, this.calls);
    this.checkpoint();
    this.lockRefresh = setInterval(() => {
      this.lock?.refresh().catch((e: unknown) => this.fail(runError(e)));
    }, LOCK_REFRESH_MS);
  }

  /**
   * Index folders and every entry of the backup folder; stale temporary files
   * go. A member whose folder is a file (an index edited by hand) is dropped:
   * its case is placed anew.
   */
  private async listNamesInUse(): Promise<NameSet> {
    const entries = await readDir(this.folder, this.calls);
    const names = new NameSet(this.ignoreCase);
    const notFolders = new NameSet(this.ignoreCase);
    for (const entry of entries) {
      if (isStaleTemporary(entry.name, STALE_TOP_LEVEL)) {
        this.checkpoint();
        await remove(joinPath(this.folder, entry.name), {}, this.calls).catch(() => undefined);
      } else {
        names.add(entry.name);
        if (!entry.isDirectory) notFolders.add(entry.name);
      }
    }
    for (const [caseId, member] of this.index) {
      if (notFolders.has(member.folder)) {
        this.index.delete(caseId);
        continue;
      }
      if (member.moving_from !== undefined && notFolders.has(member.moving_from)) delete member.moving_from;
      names.add(member.folder);
      if (member.moving_from !== undefined) names.add(member.moving_from);
    }
    return names;
  }

  /**
   * Places every case in the index: a case met for the first time gets a free
   * name, a case whose base changed a free name for its new base and a note of
   * the folder it moves from. Answers whether the index changed; it is then
   * written before any case folder is made or moved, once for the whole run.
   */
  private placeCases(cases: JsonObject[]): boolean {
    let changed = false;
    for (const row of cases) {
      const caseId = String(row.id);
      const base = caseFolderBase(row);
      const member = this.index.get(caseId);
      if (member?.base === base) continue;
      const folder = uniqueFolderName(base, this.namesInUse);
      this.namesInUse.add(folder);
      this.index.set(caseId, member ? { folder, base, moving_from: member.folder } : { folder, base });
      changed = true;
    }
    return changed;
  }

  /** Moves that an earlier run noted but may not have done: each is done or undone now. */
  private async settleEarlierMoves(): Promise<void> {
    for (const [caseId, member] of this.index) {
      if (member.moving_from !== undefined) await this.settleMove(caseId);
    }
  }

  /**
   * The case's folder once a noted move is settled: renamed, or, when the
   * rename fails and the old folder is still there, the old folder stays in
   * use. The index keeps the note until its next write; the note still leads
   * a later run to the folder.
   */
  private async settleMove(caseId: string): Promise<string> {
    const member = this.index.get(caseId)!;
    const { moving_from: from, ...settled } = member;
    if (from === undefined) return member.folder;
    this.checkpoint();
    const target = joinPath(this.folder, settled.folder);
    const source = joinPath(this.folder, from);
    // A failed test of the old folder counts as "present": its name is freed only when it is known to be gone.
    const present = (path: string) => exists(path, this.calls).catch(this.unlessEnded(true));
    let entry: CaseIndexEntry = settled;
    if (!(await exists(target, this.calls).catch(this.unlessEnded(false)))) {
      this.checkpoint();
      const moved = await rename(source, target, this.calls).then(() => true, this.unlessEnded(false));
      if (moved) await this.nameFolderInRecord(target, settled.folder);
      else if (await present(source)) entry = { folder: from, base: settled.base };
    } else {
      // The earlier run made the rename and may have ended before the record's rewrite.
      await this.nameFolderInRecord(target, settled.folder);
    }
    if (entry.folder !== from && !(await present(source))) this.namesInUse.delete(from);
    this.index.set(caseId, entry);
    return entry.folder;
  }

  /**
   * A moved case's record names its new folder at once, so that a run stopped
   * before the case's turn leaves no record naming a folder that is gone. A
   * failed read or write is left to the case's turn, which names it too.
   */
  private async nameFolderInRecord(caseFolder: string, folderName: string): Promise<void> {
    const { record } = await readEarlierRecord(caseFolder, this.calls).catch(this.unlessEnded({ record: null }));
    if (!record || record.folder_name === folderName) return;
    const text = formatJson({ ...record, folder_name: folderName });
    await this.writeText(joinPath(caseFolder, CASE_DATA_FILE), text).catch(this.unlessEnded(undefined));
  }

  /** Steps of one case in its folder; 'complete' when every media item is on disk. */
  private async backupCase(
    row: JsonObject,
    folderName: string,
    backupTime: string,
  ): Promise<'complete' | 'partial' | 'stopped'> {
    const caseFolder = joinPath(this.folder, folderName);
    const recordPath = joinPath(caseFolder, CASE_DATA_FILE);
    this.checkpoint();
    // The media folders are listed at once with the case folder; one that is not there is made, empty.
    const subs = [PHOTOS_FOLDER, VIDEOS_FOLDER];
    const calls = this.calls;
    const [caseListing, earlier, ...listed] = await Promise.all([
      readDir(caseFolder, calls).catch(this.unlessEnded(null)),
      readEarlierRecord(caseFolder, calls),
      ...subs.map((sub) =>
        readDir(joinPath(caseFolder, sub), calls).then(
          (list) => ({ list }),
          (error: unknown) => ({ error }),
        ),
      ),
    ]);
    // A record there that cannot be read now may name any file here: nothing of the case is touched.
    const recordThere =
      caseListing === null ||
      caseListing.some((e) => nameKey(e.name, this.ignoreCase) === nameKey(CASE_DATA_FILE, this.ignoreCase));
    if (earlier.unreadable && recordThere) throw new Error(`cannot read ${recordPath}; the backup was stopped`);
    if (caseListing === null) await this.makeFolder(caseFolder);
    const entries = caseListing ?? [];
    const folders = new NameSet(this.ignoreCase);
    for (const e of entries) if (e.isDirectory) folders.add(e.name);
    const [photoListing, videoListing] = await Promise.all(
      subs.map(async (sub, i) => {
        const result = listed[i];
        if (!folders.has(sub)) {
          await this.makeFolder(joinPath(caseFolder, sub));
          return listingOf('list' in result ? result.list : [], this.ignoreCase);
        }
        if ('error' in result) throw result.error;
        return listingOf(result.list, this.ignoreCase);
      }),
    );
    await this.removeStaleCaseData(caseFolder, entries);
    // Moves of shifted files that an interrupted run noted are finished first.
    const mediaFolders = { photos: joinPath(caseFolder, PHOTOS_FOLDER), videos: joinPath(caseFolder, VIDEOS_FOLDER) };
    const notePath = joinPath(caseFolder, MOVES_NOTE);
    const noted = await this.settleNotedMoves({ notePath, recordPath }, earlier, mediaFolders, {
      photos: photoListing,
      videos: videoListing,
    });
    const previous = previousEntriesOf(noted.earlier.record);
    const photoPlan = planMedia('photo', rowsOf(row, 'case_photos'), previous.photos, noted.listings.photos);
    const videoPlan = planMedia('video', rowsOf(row, 'case_videos'), previous.videos, noted.listings.videos);

    let recordOnDisk = noted.earlier.text;
    let diskRecord = noted.earlier.record;
    const movedHere = typeof diskRecord?.folder_name === 'string' && diskRecord.folder_name !== folderName;
    /** The record without the entries whose files are overwritten or moved, with the moved ones under their new names. */
    const rewriteRecord = async (moved: Moved) => {
      if (!noted.earlier.record) return;
      const kept = recordWithout(noted.earlier.record, photoPlan.displaced, videoPlan.displaced);
      diskRecord = withMovedEntries(movedHere ? { ...kept, folder_name: folderName } : kept, moved);
      recordOnDisk = formatJson(diskRecord);
      await this.writeText(recordPath, recordOnDisk);
    };
    const steps = { photos: planMoves(photoPlan, this.ignoreCase), videos: planMoves(videoPlan, this.ignoreCase) };
    const moving = steps.photos.length + steps.videos.length > 0;
    // The note names the moved files until the record names them in their new places.
    if (moving) await this.writeText(notePath, formatJson(steps));
    // Entries stop naming files before those files are overwritten or moved,
    // and a moved case's record names its folder before any of its media are touched.
    if (movedHere || photoPlan.displaced.size > 0 || videoPlan.displaced.size > 0) await rewriteRecord(NONE_MOVED);
    const photoMoves = await runMoves(this, mediaFolders.photos, steps.photos, noted.listings.photos);
    const videoMoves = await runMoves(this, mediaFolders.videos, steps.videos, noted.listings.videos);
    const movedPhotos = photoMoves.inPlace;
    const movedVideos = videoMoves.inPlace;
    /** Files a cycle set aside and could not bring to their new names. */
    const stillAside = (list: MoveStep[], done: number) =>
      entriesAfter(list, done)
        .map((e) => e.filename)
        .filter((n) => n.endsWith('.move'));
    if (moving) {
      await rewriteRecord({
        photos: movedEntries(photoPlan, movedPhotos),
        videos: movedEntries(videoPlan, movedVideos),
      });
      // Until it is gone nothing else is written here: the next run would take the note for moves still to make.
      this.checkpoint();
      await remove(notePath, {}, this.calls);
    }
    const listings = noted.listings;
    const photos = await backupMediaList(this, 'photo', photoPlan, caseFolder, listings.photos, movedPhotos, {
      earlier: previous.photos,
      asideNames: stillAside(steps.photos, photoMoves.done),
    });
    const videos = await backupMediaList(this, 'video', videoPlan, caseFolder, listings.videos, movedVideos, {
      earlier: previous.videos,
      asideNames: stillAside(steps.videos, videoMoves.done),
    });
    const photoEntries = photos.entries();
    const videoEntries = videos.entries();
    const record = { row, folderName, recordPath, backupTime, recordOnDisk };
    if (this.stopRequested()) {
      // The items done so far get their entries, beside the ones on disk still
      // naming their files: a later run never takes those files for strangers.
      if (photoEntries.length + videoEntries.length > 0) {
        const onDisk = previousEntriesOf(diskRecord);
        this.writeRecordLater(
          record,
          withEntriesOf(photoEntries, onDisk.photos),
          withEntriesOf(videoEntries, onDisk.videos),
        );
      }
      return 'stopped';
    }
    // After the record: it never names a file that is gone.
    this.writeRecordLater(record, photoEntries, videoEntries, () => Promise.all([photos.prune(), videos.prune()]));
    const skipped = (e: MediaEntry) => e.skipped === true;
    return photoEntries.some(skipped) || videoEntries.some(skipped) ? 'partial' : 'complete';
  }

  /**
   * Finishes the moves a run noted and did not get to record: the renames it
   * made are found by the names they emptied, the others are made now (up to
   * the first that fails), and the record names every moved file where it
   * lies; then the note goes. Answers the record and the media listings as
   * they are afterwards.
   */
  private async settleNotedMoves(
    { notePath, recordPath }: { notePath: string; recordPath: string },
    earlier: EarlierRecord,
    folders: { photos: string; videos: string },
    listings: { photos: FolderListing; videos: FolderListing },
  ): Promise<{ earlier: EarlierRecord; listings: { photos: FolderListing; videos: FolderListing } }> {
    const text = await readTextFile(notePath, this.calls).catch(this.unlessEnded(null));
    const note = text === null ? null : movesNoteOf(text);
    if (text === null) return { earlier, listings };
    const lists = ['photos', 'videos'] as const;
    const entries = { photos: [] as MediaEntry[], videos: [] as MediaEntry[] };
    for (const list of lists) {
      const steps = note?.[list] ?? [];
      const present = new NameSet(this.ignoreCase);
      for (const name of listings[list].names) present.add(name);
      // The last rename made is the last whose source is gone: nothing renames into a source after its own step.
      let done = 0;
      steps.forEach((step, i) => {
        if (!present.has(step.from)) done = i + 1;
      });
      done += (await runMoves(this, folders[list], steps.slice(done), listings[list])).done;
      entries[list] = entriesAfter(steps, done);
    }
    const record = withNotedEntries(earlier.record ?? {}, entries);
    const recordText = formatJson(record);
    await this.writeText(recordPath, recordText);
    this.checkpoint();
    await remove(notePath, {}, this.calls);
    const relisted = await Promise.all(
      lists.map(async (list) => listingOf(await readDir(folders[list], this.calls), this.ignoreCase)),
    );
    return { earlier: { text: recordText, record }, listings: { photos: relisted[0], videos: relisted[1] } };
  }

  /**
   * Writes the case's record with these entries, unless it is on disk as is,
   * then does `after`; the next case starts meanwhile.
   */
  private writeRecordLater(
    { row, folderName, recordPath, backupTime, recordOnDisk }: CaseRecordPlace,
    photos: MediaEntry[],
    videos: MediaEntry[],
    after?: () => Promise<unknown>,
  ): void {
    this.tails.start(async () => {
      const watch = watchItem(`the record of case ${String(row.id)}`, this.noProgressMs);
      const patientName = await watch.wait('its patient name', bounded(this.patientName(row), '', this.watchedCalls));
      const totalSizeBytes = [...photos, ...videos].reduce((n, e) => n + e.file_size, 0);
      const record = formatJson(
        buildCaseRecord(row, { folderName, patientName, photos, videos, backupTime, totalSizeBytes }),
      );
      if (record !== recordOnDisk)
        await watch.wait(`the write of ${CASE_DATA_FILE}`, this.writeText(recordPath, record, this.watchedCalls));
      if (after) await watch.wait('the removal of files no entry names', after());
    });
  }

  /**
   * Makes a folder in one that exists. Never makes missing parents: the backup
   * folder, on a drive that was pulled out, is not made again elsewhere.
   */
  private async makeFolder(path: string): Promise<void> {
    this.checkpoint();
    await mkdir(path, {}, this.calls).catch(async (e: unknown) => {
      this.unlessEnded(undefined)(e);
      if (!(await exists(path, this.calls).catch(this.unlessEnded(false)))) throw e;
    });
  }

  /**
   * The index as on disk. A read that fails while the file may be there ends
   * the run: an empty index would place every case in a second folder.
   */
  private async readIndex(): Promise<Map<string, CaseIndexEntry>> {
    const path = joinPath(this.folder, CASE_INDEX_FILE);
    const text = await readTextFile(path, this.calls).catch(async (e: unknown) => {
      this.unlessEnded(null)(e);
      if (!(await exists(path, this.calls).catch(this.unlessEnded(true)))) return null;
      throw new Error(`cannot read ${CASE_INDEX_FILE}: ${errorText(e)}`);
    });
    return caseIndexOf(text, this.ignoreCase);
  }

  /**
   * A catch that answers `value` for a failed host call, but passes on a wait
   * that the run's end or its bound cut off.
   */
  unlessEnded<T>(value: T): (e: unknown) => T {
    return (e) => {
      if (this.control.signal.aborted || e instanceof NoAnswerError) throw e;
      return value;
    };
  }

  /**
   * The folders of index members whose case this run does not back up (the
   * backend has removed it) lose the temporary files a dead process left, of
   * the record and of the media; the cases of this run are swept in their turn.
   */
  private async sweepFoldersOfOtherCases(cases: JsonObject[]): Promise<void> {
    const inRun = new Set(cases.map((row) => String(row.id)));
    for (const [caseId, member] of this.index) {
      if (inRun.has(caseId)) continue;
      const caseFolder = joinPath(this.folder, member.folder);
      const entries = await readDir(caseFolder, this.calls).catch(this.unlessEnded([]));
      await this.removeStaleCaseData(caseFolder, entries);
      for (const sub of [PHOTOS_FOLDER, VIDEOS_FOLDER]) {
        if (!entries.some((e) => e.isDirectory && nameKey(e.name, this.ignoreCase) === nameKey(sub, this.ignoreCase)))
          continue;
        const mediaFolder = joinPath(caseFolder, sub);
        for (const entry of await readDir(mediaFolder, this.calls).catch(this.unlessEnded([]))) {
          if (!entry.isFile || temporaryTarget(entry.name) === null) continue;
          this.checkpoint();
          await remove(joinPath(mediaFolder, entry.name), {}, this.calls).catch(this.unlessEnded(undefined));
        }
      }
    }
  }

  /** A record write that a dead process left half done: only its temporary file remains. */
  private async removeStaleCaseData(caseFolder: string, entries: DirEntry[]): Promise<void> {
    for (const entry of entries) {
      if (!isStaleTemporary(entry.name, STALE_CASE_DATA)) continue;
      this.checkpoint();
      await remove(joinPath(caseFolder, entry.name), {}, this.calls).catch(this.unlessEnded(undefined));
    }
  }

  private async patientName(row: JsonObject): Promise<JsonValue> {
    const patient = patientOf(row);
    const stored = patient?.full_name ?? null;
    const patientId = row.patient_id;
    if (
      typeof stored !== 'string' ||
      stored === '' ||
      !this.dataKey ||
      !this.userId ||
      !looksEncrypted(stored) ||
      patientId === null ||
      patientId === undefined ||
      patientId === ''
    ) {
      return stored;
    }
    const aad = new TextEncoder().encode(`patients:full_name:${String(patientId)}:${this.userId}`);
    return decryptField(stored, this.dataKey, aad).catch(() => stored);
  }

  /**
   * Older-layout folders ("Case_" + case id) go only when their case was backed
   * up completely in this run into a folder of the index, so nothing is lost.
   */
  private async removeOldLayout(fullyBackedUp: Set<string>): Promise<void> {
    this.checkpoint();
    const named = new Set([...this.index.values()].map((m) => m.folder.toLowerCase()));
    for (const entry of await readDir(this.folder, this.calls)) {
      const name = entry.name;
      if (!OLD_LAYOUT_NAME.test(name) || named.has(name.toLowerCase())) continue;
      if (!fullyBackedUp.has(name.slice(OLD_LAYOUT_PREFIX.length).toLowerCase())) continue;
      this.checkpoint();
      await remove(joinPath(this.folder, name), { recursive: true }, this.calls).catch(this.unlessEnded(undefined));
    }
  }
}

/** A failure once the backup folder has gone (a drive pulled out) says so first. */
async function withFolderGone(folder: string, error: Error, scope: CallScope): Promise<Error> {
  if (await exists(folder, scope).catch(() => true)) return error;
  return new Error(`the backup folder ${folder} is no longer there: ${error.message}`);
}

/** A case's record: where it goes, what it is made of, and its text on disk (null: none). */
interface CaseRecordPlace {
  row: JsonObject;
  folderName: string;
  recordPath: string;
  backupTime: string;
  recordOnDisk: string | null;
}

const NONE_MOVED: Moved = { photos: [], videos: [] };

/** The record with the noted entries in place of its entries for the same items. */
function withNotedEntries(record: JsonObject, noted: { photos: MediaEntry[]; videos: MediaEntry[] }): JsonObject {
  const replaced = (list: JsonValue | undefined, entries: MediaEntry[]) => {
    const ids = new Set(entries.map((e) => mediaKey(e.file_id)));
    const kept = Array.isArray(list) ? list.filter((e) => !isObject(e) || !ids.has(mediaKey(e.file_id))) : [];
    return [...kept, ...(entries as unknown as JsonValue[])];
  };
  return { ...record, photos: replaced(record.photos, noted.photos), videos: replaced(record.videos, noted.videos) };
}

/** `done`, then the entries of `onDisk` for items not among them. */
function withEntriesOf(done: MediaEntry[], onDisk: Map<string, MediaEntry>): MediaEntry[] {
  const ids = new Set(done.map((e) => mediaKey(e.file_id)));
  return [...done, ...[...onDisk].filter(([id]) => !ids.has(id)).map(([, e]) => e)];
}

function rowsOf(row: JsonObject, relation: string): JsonObject[] {
  const list = row[relation];
  return Array.isArray(list)
    ? (list.filter((r) => typeof r === 'object' && r !== null && !Array.isArray(r)) as JsonObject[])
    : [];
}

function dataKeyNeeded(cases: JsonObject[]): boolean {
  return cases.some((c) => {
    const media = [...rowsOf(c, 'case_photos'), ...rowsOf(c, 'case_videos')];
    if (media.some((m) => m.is_encrypted === true && hasMediaKeyInfo(m))) return true;
    const name = patientOf(c)?.full_name;
    return typeof name === 'string' && name !== '' && looksEncrypted(name);
  });
}

async function currentUserId(access: BackendAccess): Promise<string | null> {
  try {
    const { data } = await access.client.auth.getUser();
    return data.user?.id ?? null;
  } catch {
    return null;
  }
}

/** A failed procedure answers nothing; a wait its scope ends fails the run. */
async function callProcedure(access: BackendAccess, name: string, scope: CallScope): Promise<JsonValue | undefined> {
  try {
    const answer: { data: unknown; error: unknown } = await boundedRequest(
      scope,
      `calling the procedure ${name}`,
      (signal) => access.client.rpc(name).abortSignal(signal!),
    );
    return answer.error ? undefined : (answer.data as JsonValue);
  } catch (e) {
    if (scope.signal.aborted || e instanceof NoAnswerError) throw e;
    return undefined;
  }
}

async function readRevenue(access: BackendAccess, scope: CallScope): Promise<RevenueAnswers> {
  const [summaryMetrics, monthlyBreakdown, hospitalMonthlyBreakdown, previousMonthHospitalBreakdown] =
    await Promise.all(REVENUE_PROCEDURES.map((name) => callProcedure(access, name, scope)));
  return { summaryMetrics, monthlyBreakdown, hospitalMonthlyBreakdown, previousMonthHospitalBreakdown };
}
