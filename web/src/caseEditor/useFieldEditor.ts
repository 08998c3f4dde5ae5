// State and actions of the field table: open controls, commits, saves, suggestions.
import { useCallback, useRef, useState } from 'react';
import type { Backend } from '../backend';
import type { CaseRecord } from '../backupFormat';
import { createKeyedQueue } from './keyedQueue';
import { commitAction, listWithAdded, listWithout, OFFLINE_MESSAGE } from './rules';
import {
  loadSuggestions,
  saveAnaesthesia,
  saveChipList,
  saveField,
  saveHospital,
  saveSex,
  type CaseTarget,
  type SaveResult,
  type SuggestionSource,
} from './saves';
import type { CaseFieldValues, ChipListKey, FieldKey, InlineFieldKey } from './values';

export type FieldValue = CaseFieldValues[FieldKey];

export interface FieldEditorInput {
  record: CaseRecord;
  values: CaseFieldValues;
  userId: string;
  backend: Backend;
  online: boolean;
  /** Whether fields can be opened now (a control reopened after a failed save needs it). */
  editable: boolean;
  /** Called once per successful save with the value the backend accepted. */
  onSaved: (key: FieldKey, value: FieldValue) => void;
}

/** The starting text of a field's control: the value being saved when a save of the field is under way. */
export function startText(
  key: InlineFieldKey,
  values: CaseFieldValues,
  beingSaved: ReadonlyMap<FieldKey, FieldValue>,
): string {
  return String((beingSaved.has(key) ? beingSaved.get(key) : values[key]) ?? '');
}

type Suggestions = Partial<Record<SuggestionSource, string[]>>;

/** The open control: its field, its edit text, and whether it takes the focus when it appears. */
export interface OpenControl {
  key: InlineFieldKey;
  text: string;
  takesFocus: boolean;
}

/** Whether a control appearing for `key` may take the focus: it is on nothing else but that field's value. */
function focusIsFree(key: InlineFieldKey): boolean {
  const focus = document.activeElement;
  return focus === null || focus === document.body || (focus instanceof HTMLElement && focus.dataset.field === key);
}

export function useFieldEditor({ record, values, userId, backend, online, editable, onSaved }: FieldEditorInput) {
  const [editing, setEditing] = useState<OpenControl | null>(null);
  const editingRef = useRef(editing);
  // The text of each field whose latest commit failed: its control opens with it until it is saved or discarded.
  const drafts = useRef(new Map<InlineFieldKey, string>());
  const commits = useRef(new Map<InlineFieldKey, number>());
  // The latest committed value of each field whose saves have not all ended.
  const beingSaved = useRef(new Map<FieldKey, FieldValue>());
  const [saving, setSaving] = useState<ReadonlySet<FieldKey>>(new Set());
  const [errors, setErrors] = useState<Partial<Record<FieldKey, string>>>({});
  const [chipText, setChipText] = useState<Partial<Record<ChipListKey, string>>>({});
  const [suggestions, setSuggestions] = useState<Suggestions>({});
  const loaded = useRef(new Set<SuggestionSource>());
  const [queue] = useState(() =>
    createKeyedQueue<FieldKey>((key, busy) => {
      if (!busy) beingSaved.current.delete(key);
      setSaving((s) => {
        const next = new Set(s);
        if (busy) next.add(key);
        else next.delete(key);
        return next;
      });
    }),
  );

  const latest = useRef({ record, values, userId, backend, online, editable, onSaved });
  latest.current = { record, values, userId, backend, online, editable, onSaved };

  const setError = (key: FieldKey, message: string | null) =>
    setErrors((e) => {
      const next = { ...e };
      if (message === null) delete next[key];
      else next[key] = message;
      return next;
    });

  const target = (): CaseTarget => {
    const l = latest.current;
    return { backend: l.backend, caseId: l.record.case_id as string | number, userId: l.userId };
  };

  /**
   * Offline nothing is sent; otherwise the save runs after any earlier save of the same key.
   * `failed` is called when the save is refused or fails.
   */
  const run = useCallback(
    (key: FieldKey, save: () => Promise<SaveResult<FieldValue>>, failed?: () => void) => {
      if (!latest.current.online) {
        setError(key, OFFLINE_MESSAGE);
        failed?.();
        return Promise.resolve();
      }
      return queue.submit(key, async () => {
        setError(key, null);
        const r = await save();
        if (r.ok) {
          latest.current.onSaved(key, r.value);
        } else {
          setError(key, r.message);
          failed?.();
        }
      });
    },
    [queue],
  );

  const setEdit = (next: OpenControl | null) => {
    editingRef.current = next;
    setEditing(next);
  };

  const open = (key: InlineFieldKey) =>
    setEdit({
      key,
      text: drafts.current.get(key) ?? startText(key, latest.current.values, beingSaved.current),
      takesFocus: true,
    });
  const setEditText = (text: string) => editingRef.current && setEdit({ ...editingRef.current, text });
  /** Closes the control and discards its text, also the text of a failed save. */
  const cancel = () => {
    if (editingRef.current) drafts.current.delete(editingRef.current.key);
    setEdit(null);
  };

  /**
   * The save of `text`, commit number `commit` of the field, failed: unless the field was committed
   * again since, its text is kept, and its control opens again with it when no control is open
   * (taking the focus only from nothing or the field's own value, so that leaving it is possible).
   */
  function keepFailedText(key: InlineFieldKey, commit: number, text: string) {
    if (commits.current.get(key) !== commit) return;
    drafts.current.set(key, text);
    if (editingRef.current === null && latest.current.editable) setEdit({ key, text, takesFocus: focusIsFree(key) });
  }

  /** Saves a committed value after the field's earlier saves, the latest one last. */
  function saveCommitted(
    key: InlineFieldKey,
    value: FieldValue,
    save: () => Promise<SaveResult<FieldValue>>,
    failed: () => void,
  ) {
    if (latest.current.online) beingSaved.current.set(key, value);
    return run(key, save, failed);
  }

  /**
   * Closes the field's control and saves its text. Enter followed by the loss of focus commits
   * once, as the first closes the control; a control reopened while its field saves commits anew.
   * A save that fails keeps the text (`keepFailedText`).
   */
  async function commitEdit(key: InlineFieldKey) {
    const open = editingRef.current;
    if (open?.key !== key) return;
    setEdit(null);
    const commit = (commits.current.get(key) ?? 0) + 1;
    commits.current.set(key, commit);
    drafts.current.delete(key);
    const failed = () => keepFailedText(key, commit, open.text);
    const action = commitAction(key, open.text);
    switch (action.kind) {
      case 'refuse':
        setError(key, action.message);
        return;
      case 'nothing':
        return;
      case 'field':
        await saveCommitted(
          action.column,
          action.value,
          () => saveField(target(), action.column, action.value),
          failed,
        );
        return;
      case 'hospital':
        await saveCommitted('hospital_name', action.name, () => saveHospital(target(), action.name), failed);
        return;
      case 'anaesthesia':
        await saveCommitted('anesthesia_type', action.name, () => saveAnaesthesia(target(), action.name), failed);
        return;
    }
  }

  function chooseSex(value: string) {
    const patientId = latest.current.record.patient_id;
    if (!latest.current.online) return setError('patient_sex', OFFLINE_MESSAGE);
    if (typeof patientId !== 'string' && typeof patientId !== 'number') return;
    void run('patient_sex', () => saveSex(target(), patientId, value));
  }

  /** Saves of a list never overlap: while one runs the list's controls are disabled and changes are refused. */
  function changeChipList(key: ChipListKey, names: string[]) {
    if (queue.busy(key)) return;
    void run(key, () => saveChipList(target(), key, names));
  }

  function addChip(key: ChipListKey, text: string) {
    if (queue.busy(key)) return;
    if (text.trim() === '') return;
    setChipText((t) => ({ ...t, [key]: '' }));
    const next = listWithAdded(latest.current.values[key], text);
    if (next) changeChipList(key, next);
  }

  const removeChip = (key: ChipListKey, name: string) =>
    changeChipList(key, listWithout(latest.current.values[key], name));

  function focusSuggestions(source: SuggestionSource) {
    if (loaded.current.has(source)) return;
    void loadSuggestions(target(), source).then((names) => {
      loaded.current.add(source);
      setSuggestions((s) => ({ ...s, [source]: names }));
    });
  }

  return {
    editing,
    saving,
    errors,
    chipText,
    suggestions,
    open,
    setEditText,
    cancel,
    commitEdit,
    chooseSex,
    addChip,
    removeChip,
    setChipText: (key: ChipListKey, text: string) => setChipText((t) => ({ ...t, [key]: text })),
    focusSuggestions,
  };
}

export type FieldEditor = ReturnType<typeof useFieldEditor>;
