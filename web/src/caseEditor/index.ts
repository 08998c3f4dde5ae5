export * from './values';
export * from './rules';
export * from './format';
export * from './saves';
export * from './keyedQueue';
export { CaseFieldTable, fieldsEditableFor } from './CaseFieldTable';
export type { CaseFieldTableProps } from './CaseFieldTable';
export type { FieldValue } from './useFieldEditor';
