import { useId, type KeyboardEvent, type ReactNode } from 'react';
import { FieldStatus } from './FieldStatus';
import type { SuggestionSource } from './saves';
import { color, control, emptyValue } from './styles';
import type { FieldEditor } from './useFieldEditor';
import type { InlineFieldKey } from './values';

export type InlineKind = 'number' | 'date' | 'text' | 'long';

export interface InlineFieldProps {
  fieldKey: InlineFieldKey;
  kind: InlineKind;
  /** The shown value; null shows "—". */
  shown: ReactNode | null;
  editable: boolean;
  editor: FieldEditor;
  suggestionSource?: SuggestionSource;
}

export function InlineField({ fieldKey, kind, shown, editable, editor, suggestionSource }: InlineFieldProps) {
  const listId = useId();
  const open = editor.editing?.key === fieldKey;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      editor.cancel();
    } else if (e.key === 'Enter' && kind !== 'long') {
      e.preventDefault();
      void editor.commitEdit(fieldKey);
    }
  };

  const common = {
    'aria-label': fieldKey,
    autoFocus: true,
    value: open ? editor.editing!.text : '',
    onChange: (e: { target: { value: string } }) => editor.setEditText(e.target.value),
    onKeyDown,
    onBlur: () => void editor.commitEdit(fieldKey),
    style: control,
  };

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
  } else {
    body = (
      <div
        data-field={fieldKey}
        onClick={editable ? () => editor.open(fieldKey) : undefined}
        style={{ cursor: editable ? 'text' : 'default', whiteSpace: kind === 'long' ? 'pre-wrap' : undefined }}
      >
        {shown === null ? <span style={emptyValue}>—</span> : shown}
        {editable && <span style={{ fontSize: 11, color: color('muted'), opacity: 0.45, marginLeft: 6 }}>✎</span>}
      </div>
    );
  }

  return (
    <>
      {body}
      <FieldStatus saving={editor.saving.has(fieldKey)} error={editor.errors[fieldKey]} />
    </>
  );
}
