import { useId, type KeyboardEvent, type ReactNode } from 'react';
import { useRefocusAfter } from '../focus';
import { FieldStatus } from './FieldStatus';
import type { SuggestionSource } from './saves';
import { color, control, emptyValue } from './styles';
import type { FieldEditor } from './useFieldEditor';
import { FIELD_LABELS, type InlineFieldKey } from './values';

export type InlineKind = 'number' | 'date' | 'text' | 'long';

export interface InlineFieldProps {
  fieldKey: InlineFieldKey;
  /** The id of the row's label: with the shown value it names the value button. */
  labelId: string;
  kind: InlineKind;
  /** The shown value; null shows "—". */
  shown: ReactNode | null;
  editable: boolean;
  editor: FieldEditor;
  suggestionSource?: SuggestionSource;
}

const valueButton = {
  display: 'block',
  width: '100%',
  padding: 0,
  border: 'none',
  background: 'none',
  color: 'inherit',
  font: 'inherit',
  textAlign: 'left',
  cursor: 'text',
} as const;

export function InlineField({ fieldKey, labelId, kind, shown, editable, editor, suggestionSource }: InlineFieldProps) {
  const listId = useId();
  const valueId = useId();
  const open = editor.editing?.key === fieldKey;
  const label = FIELD_LABELS[fieldKey];
  // Enter and Escape close the control with the focus still in it: it goes back to the value.
  const shownValue = useRefocusAfter<HTMLButtonElement>(open);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      shownValue.arm();
      editor.cancel();
    } else if (e.key === 'Enter' && kind !== 'long') {
      e.preventDefault();
      shownValue.arm();
      void editor.commitEdit(fieldKey);
    }
  };

  const common = {
    'aria-label': label,
    autoFocus: editor.editing?.takesFocus ?? true,
    value: open ? editor.editing!.text : '',
    onChange: (e: { target: { value: string } }) => editor.setEditText(e.target.value),
    onKeyDown,
    onBlur: () => void editor.commitEdit(fieldKey),
    style: control,
  };

  const value = (
    <span id={valueId} style={{ whiteSpace: kind === 'long' ? 'pre-wrap' : undefined }}>
      {shown === null ? <span style={emptyValue}>—</span> : shown}
    </span>
  );

  let body: ReactNode;
  if (open && kind === 'long') {
    body = <textarea {...common} rows={4} style={{ ...control, resize: 'vertical' }} />;
  } else if (open) {
    const names = suggestionSource ? (editor.suggestions[suggestionSource] ?? []) : [];
    body = (
      <>
        <input
          {...common}
          type={kind === 'date' ? 'date' : 'text'}
          inputMode={kind === 'number' ? 'decimal' : undefined}
          list={suggestionSource ? listId : undefined}
          onFocus={suggestionSource ? () => editor.focusSuggestions(suggestionSource) : undefined}
        />
        {suggestionSource && (
          <datalist id={listId}>
            {names.map((n) => (
              <option key={n} value={n} />
            ))}
          </datalist>
        )}
      </>
    );
  } else if (editable) {
    body = (
      <button
        ref={shownValue.ref}
        type="button"
        data-field={fieldKey}
        // Named as it reads, "Age at surgery 52 yrs": what is seen is what a voice command or a reader says.
        aria-labelledby={`${labelId} ${valueId}`}
        onClick={() => editor.open(fieldKey)}
        style={valueButton}
      >
        {value}
        <span aria-hidden="true" style={{ fontSize: 11, color: color('muted'), opacity: 0.45, marginLeft: 6 }}>
          ✎
        </span>
      </button>
    );
  } else {
    body = <div data-field={fieldKey}>{value}</div>;
  }

  return (
    <>
      {body}
      <FieldStatus saving={editor.saving.has(fieldKey)} error={editor.errors[fieldKey]} />
    </>
  );
}
