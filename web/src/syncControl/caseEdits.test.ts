import { describe, expect, it } from 'vitest';
import { createResyncBookkeeping } from './backgroundResync';
import { correctionSaved, leaveByBack, openCaseVisit, type CaseVisit } from './caseEdits';
import { makeRecord } from '../testing/caseFixtures';

describe('when corrections start the background re-sync', () => {
  // Each step is a save ending in, or "← Back" from, the visit of case A or B; a visit is opened
  // at its first step. Leaving a case without "← Back" is a header tab.
  it.each([
    ['a save, then "← Back"', ['save A', 'back A'], [false, true]],
    ['"← Back" before the save ends', ['back A', 'save A'], [false, true]],
    ['a save that ends while the next case is open', ['back A', 'save A', 'back B'], [false, true, false]],
    ['"← Back" with nothing saved', ['back A'], [false]],
    ['a tab away from an edited case, then "← Back" from the next', ['save A', 'back B'], [false, true]],
    ['one re-sync per saved correction', ['save A', 'back A', 'back B'], [false, true, false]],
  ])('%s', (_name, steps, starts) => {
    const book = createResyncBookkeeping();
    const visits = new Map<string, CaseVisit>();
    const answers = steps.map((step) => {
      const [action, id] = step.split(' ');
      const visit = visits.get(id) ?? openCaseVisit(makeRecord(id));
      visits.set(id, visit);
      return action === 'save' ? correctionSaved(book, visit) : leaveByBack(book, visit);
    });
    expect(answers).toEqual(starts);
  });
});
