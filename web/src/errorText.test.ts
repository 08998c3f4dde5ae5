// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ERROR_TEXT_LIMIT, errorText, excerpt } from './errorText';

const body = JSON.stringify([{ full_name: 'Jane Roe', notes: 'fee 1200' }], null, 2).repeat(1000);

describe('error texts', () => {
  it.each([
    ['a short message', 'cases fetch: connection refused', 'cases fetch: connection refused'],
    ['line breaks, tabs and runs of spaces', 'a\r\nb\n\tc   d\u2028e\u0000f', 'a b c d e f'],
    ['white space at both ends', '\n  cases fetch: x \n', 'cases fetch: x'],
    ['exactly the limit', 'x'.repeat(ERROR_TEXT_LIMIT), 'x'.repeat(ERROR_TEXT_LIMIT)],
    ['one past the limit', 'x'.repeat(ERROR_TEXT_LIMIT + 1), `${'x'.repeat(ERROR_TEXT_LIMIT - 1)}…`],
    [
      'a pair of surrogates at the cut',
      `${'x'.repeat(ERROR_TEXT_LIMIT - 2)}😀😀😀`,
      `${'x'.repeat(ERROR_TEXT_LIMIT - 2)}😀…`,
    ],
    ['emoji within the limit', '😀'.repeat(ERROR_TEXT_LIMIT), '😀'.repeat(ERROR_TEXT_LIMIT)],
  ])('%s', (_, text, expected) => {
    expect(excerpt(text)).toBe(expected);
  });

  it('cuts a whole answer body to one short line', () => {
    const text = excerpt(`cases fetch: ${body}`);
    expect(text).toHaveLength(ERROR_TEXT_LIMIT);
    expect(text).toMatch(/^cases fetch: \[ \{ "full_name": "Jane Roe", "notes": "fee 1200" \} \]\[ \{ /);
    expect(text.endsWith('…')).toBe(true);
  });

  it.each([
    ['an Error', new Error(`cases fetch: ${body}`)],
    ['an error answer', { message: `cases fetch: ${body}`, details: '', code: '' }],
    ['a rejected text', `cases fetch: ${body}`],
  ])('takes the message of %s as an excerpt', (_, value) => {
    expect(errorText(value)).toBe(excerpt(`cases fetch: ${body}`));
  });

  it('names a value without a message by its text form', () => {
    expect(errorText(42)).toBe('42');
    expect(errorText({ code: 1 })).toBe('[object Object]');
  });
});
