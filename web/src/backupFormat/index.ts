// The backup folder's layout, names, records and JSON form.
export type * from './types';
export * from './files';
export { formatJson, formatNumber } from './json';
export { joinPath, isPlainSegment } from './paths';
export {
  NameSet,
  caseFolderBase,
  isObject,
  isPortableName,
  isWritableFileName,
  nameKey,
  photoFileName,
  sanitizeSegment,
  uniqueFolderName,
  videoFileName,
} from './naming';
export {
  MISSING_REMOTE_FILE,
  amountOf,
  buildCaseRecord,
  buildHospitalSummaries,
  buildHospitalsSummaryFile,
  buildRevenueSummary,
  patientOf,
  recordWithout,
  reusedEntry,
  skippedEntry,
  writtenEntry,
} from './records';
export type { CaseRecordParts, HospitalTables, MediaKind, RevenueAnswers } from './records';
export {
  caseFolderName,
  mediaKey,
  ignoresLetterCase,
  previousEntriesOf,
  caseIndexOf,
  readCaseIndex,
  readCaseRecord,
  readEarlierRecord,
  readPreviousEntries,
} from './readers';
export type { EarlierRecord, PreviousEntries } from './readers';
export { temporaryName, temporaryTarget } from './temporaryName';
