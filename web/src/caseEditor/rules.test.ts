import { describe, expect, it } from 'vitest';
import { chipSuggestions, commitAction, listWithAdded, listWithout, normaliseChipName, parseNumberText } from './rules';
import { formatCalendarDate, formatFee, LONG_DATE, MEDIUM_DATE } from './format';

describe('parseNumberText', () => {
  it.each([
    ['45', 45],
    ['-2', -2],
    ['+3', 3],
    ['12.5', 12.5],
    ['.5', 0.5],
    ['5.', 5],
    ['1e3', 1000],
    ['1e2', 100],
    ['2.5E-1', 0.25],
    ['0', 0],
    ['', null],
  ])('%s reads as %s', (text, value) => {
    expect(parseNumberText(text)).toBe(value);
  });

  it.each(['1,50,000', '4 5', 'Infinity', '-Infinity', 'NaN', '0x10', '1e', '.', 'e5', '12abc', '1e400', '--1'])(
    '%s is not a number',
    (text) => {
      expect(parseNumberText(text)).toBe('invalid');
    },
  );
});

describe('commitAction', () => {
  it('turns number text into a number, empty into null, and refuses anything else', () => {
    expect(commitAction('age_at_surgery', ' 45 ')).toEqual({ kind: 'field', column: 'age_at_surgery', value: 45 });
    expect(commitAction('professional_fee', '   ')).toEqual({ kind: 'field', column: 'professional_fee', value: null });
    expect(commitAction('professional_fee', '1,50,000')).toEqual({ kind: 'refuse', message: 'Must be a number' });
  });

  it('never removes a date', () => {
    expect(commitAction('case_date', '  ')).toEqual({ kind: 'nothing' });
    expect(commitAction('case_date', '2024-03-05')).toEqual({
      kind: 'field',
      column: 'case_date',
      value: '2024-03-05',
    });
  });

  it('saves notes of spaces as null and keeps inner line breaks', () => {
    expect(commitAction('notes', '  \n ')).toEqual({ kind: 'field', column: 'notes', value: null });
    expect(commitAction('notes', ' a\nb ')).toEqual({ kind: 'field', column: 'notes', value: 'a\nb' });
  });

  it('hands hospital and anaesthesia names on trimmed', () => {
    expect(commitAction('hospital_name', ' City ')).toEqual({ kind: 'hospital', name: 'City' });
    expect(commitAction('anesthesia_type', '')).toEqual({ kind: 'anaesthesia', name: '' });
  });
});

describe('normaliseChipName', () => {
  it.each([
    ['acl', 'ACL'],
    ['knee', 'KNEE'],
    [' Acl ', 'ACL'],
    ['total knee replacement', 'Total Knee Replacement'],
    ["o'brien", "O'Brien"],
    ['k-wire fixation', 'K-Wire Fixation'],
    ['snake_case name', 'Snake_case Name'],
    ['3rd toe', '3rd Toe'],
    ['ébauche test', 'éBauche Test'],
    ['MRI scan', 'MRI Scan'],
    ['   ', ''],
  ])('%j becomes %j', (text, name) => {
    expect(normaliseChipName(text)).toBe(name);
  });
});

describe('chip list changes', () => {
  it('adds a normalised name at the end, and nothing when it is there in any case or blank', () => {
    expect(listWithAdded(['Fracture'], 'acl')).toEqual(['Fracture', 'ACL']);
    expect(listWithAdded(['ACL'], 'Acl')).toBeNull();
    expect(listWithAdded(['ACL'], '  ')).toBeNull();
  });

  it('removes every entry equal to the name', () => {
    expect(listWithout(['A', 'B', 'A'], 'A')).toEqual(['B']);
  });
});

describe('chipSuggestions', () => {
  const loaded = ['ACL Tear', 'Ankle', 'Arm', 'Back', 'Calf', 'Chest', 'Ear', 'Face', 'Hand', 'Head', 'Heel'];

  it('offers at most 8 loaded names containing the text, in loaded order', () => {
    expect(chipSuggestions(loaded, 'a', [])).toEqual([
      'ACL Tear',
      'Ankle',
      'Arm',
      'Back',
      'Calf',
      'Ear',
      'Face',
      'Hand',
    ]);
  });

  it('leaves out names already in the list in any letter case', () => {
    expect(chipSuggestions(loaded, 'he', ['HEAD'])).toEqual(['Chest', 'Heel']);
  });

  it('offers nothing for blank text and matches spaces as typed', () => {
    expect(chipSuggestions(loaded, '  ', [])).toEqual([]);
    expect(chipSuggestions(loaded, 'l t', [])).toEqual(['ACL Tear']);
  });
});

describe('formats', () => {
  it('shows calendar dates on their own day whatever the time zone', () => {
    expect(formatCalendarDate('2024-03-05', LONG_DATE, 'en-GB')).toBe('5 March 2024');
    expect(formatCalendarDate('2024-01-01', MEDIUM_DATE, 'en-US')).toBe('Jan 1, 2024');
    expect(formatCalendarDate('05/03/2024', LONG_DATE, 'en-GB')).toBe('05/03/2024');
  });

  it('groups fees the Indian way', () => {
    expect(formatFee(150000)).toBe('₹1,50,000');
    expect(formatFee(0)).toBe('₹0');
    expect(formatFee(1234.5678)).toBe('₹1,234.568');
  });
});
