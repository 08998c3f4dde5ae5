// Pure rules of the field editor: what a commit sends, chip names, suggestions.
import type { ChipListKey, InlineFieldKey } from './values';

export const NOT_A_NUMBER = 'Must be a number';
export const OFFLINE_MESSAGE = 'Offline — editing disabled';
export const MAX_SUGGESTIONS = 8;

const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Empty text is null; otherwise the whole text must be a finite decimal number. */
export function parseNumberText(text: string): number | null | 'invalid' {
  if (text === '') return null;
  if (!DECIMAL.test(text)) return 'invalid';
  const n = Number(text);
  return Number.isFinite(n) ? n : 'invalid';
}

export type CommitAction =
  | { kind: 'refuse'; message: string }
  | { kind: 'nothing' }
  | {
      kind: 'field';
      column: 'age_at_surgery' | 'professional_fee' | 'case_date' | 'notes';
      value: string | number | null;
    }
  | { kind: 'hospital'; name: string }
  | { kind: 'anaesthesia'; name: string };

/** What committing the edit text of a field does. */
export function commitAction(key: InlineFieldKey, editText: string): CommitAction {
  const text = editText.trim();
  switch (key) {
    case 'age_at_surgery':
    case 'professional_fee': {
      const n = parseNumberText(text);
      return n === 'invalid' ? { kind: 'refuse', message: NOT_A_NUMBER } : { kind: 'field', column: key, value: n };
    }
    case 'case_date':
      return text === '' ? { kind: 'nothing' } : { kind: 'field', column: 'case_date', value: text };
    case 'hospital_name':
      return { kind: 'hospital', name: text };
    case 'anesthesia_type':
      return { kind: 'anaesthesia', name: text };
    case 'notes':
      return { kind: 'field', column: 'notes', value: text === '' ? null : text };
  }
}

/** Short names upper-cased whole; longer ones with every ASCII letter that starts a word upper-cased. */
export function normaliseChipName(text: string): string {
  const name = text.trim();
  if (Array.from(name).length <= 4) return name.toUpperCase();
  return name.replace(/(?<![A-Za-z0-9_])[a-z]/g, (c) => c.toUpperCase());
}

/** Loaded names that contain the typed text and are not in the list yet (both ignoring case). */
export function chipSuggestions(loaded: readonly string[], typed: string, list: readonly string[]): string[] {
  if (typed.trim() === '') return [];
  const needle = typed.toLowerCase();
  const taken = new Set(list.map((n) => n.toLowerCase()));
  const out: string[] = [];
  for (const name of loaded) {
    if (out.length === MAX_SUGGESTIONS) break;
    const lower = name.toLowerCase();
    if (lower.includes(needle) && !taken.has(lower)) out.push(name);
  }
  return out;
}

/** The list after adding typed text, or null when nothing is to be saved (blank, or already there ignoring case). */
export function listWithAdded(list: readonly string[], typed: string): string[] | null {
  const name = normaliseChipName(typed);
  if (name === '') return null;
  const lower = name.toLowerCase();
  if (list.some((n) => n.toLowerCase() === lower)) return null;
  return [...list, name];
}

export const listWithout = (list: readonly string[], name: string): string[] => list.filter((n) => n !== name);

export interface TaxonomyTables {
  junctionTable: string;
  fkCol: string;
  taxTable: string;
}

export const taxonomyTables: Record<ChipListKey, TaxonomyTables> = {
  diagnoses: { junctionTable: 'case_diagnoses', fkCol: 'diagnosis_id', taxTable: 'diagnoses' },
  procedures: { junctionTable: 'case_procedures', fkCol: 'procedure_id', taxTable: 'procedures' },
  body_parts: { junctionTable: 'case_body_parts', fkCol: 'body_part_id', taxTable: 'body_parts' },
};
