import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { backupChanges } from '../src/changes.mjs';
import { signedIn, withStandin } from './helpers.mjs';

const caseRead = 'id, case_date, case_procedures(procedures(name)), case_photos(id)';

describe('changes between backup runs', () => {
  it('reorder, add, remove, move and delete as the backend answers, and undo them all, again and again', () =>
    withStandin({}, async (standin) => {
      const { supabase, account } = await signedIn(standin);
      const read = async () => (await supabase.from('cases').select(caseRead).order('id')).data;
      const changes = backupChanges(standin, account.userId);
      const seen = [await read()];
      for (const step of changes.steps) {
        step.apply();
        seen.push(await read());
        assert.notDeepEqual(seen.at(-1), seen.at(-2), step.name);
      }
      assert.equal(seen.at(-1).some((c) => c.id === changes.deletedCaseId), false);
      for (let round = 0; round < 2; round++) {
        changes.restore();
        assert.deepEqual(await read(), seen[0]);
        for (const step of changes.steps) step.apply();
        assert.deepEqual(await read(), seen.at(-1));
      }
    }));
});
