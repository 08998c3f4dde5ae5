import { describe, expect, it } from 'vitest';
import { createKeyedQueue } from '../caseEditor';
import { tagFromInput, tagsWithout } from './tags';
import { deferred } from '../testing/async';

describe('tag input', () => {
  it.each([
    ['  Knee ,,', 'knee'],
    ['KNEE', 'knee'],
    ['a, b', 'a, b'],
    [' , ', null],
    ['', null],
  ])('%j adds %j', (text, tag) => {
    expect(tagFromInput(text)).toBe(tag);
  });

  it('removes every entry equal to the tag', () => {
    expect(tagsWithout(['knee', 'acl', 'knee'], 'knee')).toEqual(['acl']);
  });
});

describe('createKeyedQueue', () => {
  it('never runs two jobs of one key together and runs the last one asked for last', async () => {
    const q = createKeyedQueue<string>();
    const ran: string[] = [];
    let inFlight = 0;
    let most = 0;
    const gates = [deferred(), deferred(), deferred()];
    const job = (name: string, gate: { promise: Promise<void> }) => async () => {
      inFlight++;
      most = Math.max(most, inFlight);
      ran.push(name);
      await gate.promise;
      inFlight--;
    };
    const first = q.submit('k', job('first', gates[0]));
    void q.submit('k', job('second', gates[1]));
    void q.submit('k', job('third', gates[2]));
    expect(q.busy('k')).toBe(true);
    gates[0].resolve();
    gates[2].resolve();
    await first;
    expect(ran).toEqual(['first', 'third']);
    expect(most).toBe(1);
    expect(q.busy('k')).toBe(false);
  });

  it('runs different keys side by side and reports when each is busy', async () => {
    const changes: [string, boolean][] = [];
    const q = createKeyedQueue<string>((k, busy) => changes.push([k, busy]));
    const a = deferred();
    const pa = q.submit('a', () => a.promise);
    await q.submit('b', async () => undefined);
    expect(q.busy('a')).toBe(true);
    a.resolve();
    await pa;
    expect(changes).toEqual([
      ['a', true],
      ['b', true],
      ['b', false],
      ['a', false],
    ]);
  });
});
