// The values the field table shows and edits, taken from a case record.
import type { CaseRecord, JsonValue } from '../backupFormat';

export interface CaseFieldValues {
  notes: string | null;
  professional_fee: number | null;
  age_at_surgery: number | null;
  case_date: string | null;
  diagnoses: string[];
  procedures: string[];
  body_parts: string[];
  hospital_name: string | null;
  anesthesia_type: string | null;
  patient_sex: string | null;
}

export type FieldKey = keyof CaseFieldValues;
export type ChipListKey = 'diagnoses' | 'procedures' | 'body_parts';
export type InlineFieldKey =
  'age_at_surgery' | 'case_date' | 'hospital_name' | 'anesthesia_type' | 'professional_fee' | 'notes';

export const FIELD_KEYS: readonly FieldKey[] = [
  'notes',
  'professional_fee',
  'age_at_surgery',
  'case_date',
  'diagnoses',
  'procedures',
  'body_parts',
  'hospital_name',
  'anesthesia_type',
  'patient_sex',
];

/** The row label of each field, which also names its controls. */
export const FIELD_LABELS: Readonly<Record<FieldKey, string>> = {
  patient_sex: 'Sex',
  age_at_surgery: 'Age at surgery',
  case_date: 'Date',
  hospital_name: 'Hospital',
  anesthesia_type: 'Anaesthesia',
  diagnoses: 'Diagnoses',
  procedures: 'Procedures',
  body_parts: 'Body parts',
  professional_fee: 'Professional fee',
  notes: 'Notes',
};

export const textOf = (v: JsonValue | undefined): string | null => (typeof v === 'string' ? v : null);

export const numberOf = (v: JsonValue | undefined): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;

/** A list of names; a missing or malformed list counts as empty, entries that are not text are dropped. */
export const namesOf = (v: JsonValue | undefined): string[] =>
  Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string') : [];

export function fieldValuesFrom(record: CaseRecord): CaseFieldValues {
  return {
    notes: textOf(record.notes),
    professional_fee: numberOf(record.professional_fee),
    age_at_surgery: numberOf(record.age_at_surgery),
    case_date: textOf(record.case_date),
    diagnoses: namesOf(record.diagnoses),
    procedures: namesOf(record.procedures),
    body_parts: namesOf(record.body_parts),
    hospital_name: textOf(record.hospital_name),
    anesthesia_type: textOf(record.anesthesia_type),
    patient_sex: textOf(record.patient_sex),
  };
}

/**
 * The values after a re-read of the case file: the file's, except for the
 * fields saved since the run started, whose saved values the file may predate.
 */
export function refreshedValues(
  current: CaseFieldValues,
  fromFile: CaseFieldValues,
  savedSinceRunStart: ReadonlySet<string>,
): CaseFieldValues {
  const next = { ...fromFile };
  for (const key of FIELD_KEYS) {
    if (savedSinceRunStart.has(key)) (next as Record<FieldKey, unknown>)[key] = current[key];
  }
  return next;
}
