// When corrections made in a case view start the background re-sync.
import type { CaseRecord } from '../backupFormat';
import type { ResyncBookkeeping } from './backgroundResync';

/** One showing of a case's detail, from its opening until it is left; saves that end later still belong to it. */
export interface CaseVisit {
  readonly caseId: string;
  leftByBack: boolean;
}

export const openCaseVisit = (record: CaseRecord): CaseVisit => ({
  caseId: String(record.case_id),
  leftByBack: false,
});

/**
 * A correction made in `visit` was saved. While the case is shown, or after it was left through a
 * header tab, the next "← Back" starts the re-sync; once "← Back" has left it, the save starts one
 * itself. Answers whether it does.
 */
export function correctionSaved(book: ResyncBookkeeping, visit: CaseVisit): boolean {
  if (visit.leftByBack) return true;
  book.editedSinceOpen = true;
  return false;
}

/** "← Back" leaves `visit`. Answers whether it starts the re-sync: a correction was saved since the last that did. */
export function leaveByBack(book: ResyncBookkeeping, visit: CaseVisit): boolean {
  visit.leftByBack = true;
  const edited = book.editedSinceOpen;
  book.editedSinceOpen = false;
  return edited;
}
