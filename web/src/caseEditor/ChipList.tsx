import type { KeyboardEvent } from 'react';
import { useRefocusAfter } from '../focus';
import { FieldStatus } from './FieldStatus';
import { chipSuggestions } from './rules';
import { color, emptyValue, pill, pillRemove } from './styles';
import type { FieldEditor } from './useFieldEditor';
import { FIELD_LABELS, type ChipListKey } from './values';

export interface ChipListProps {
  listKey: ChipListKey;
  names: readonly string[];
  editable: boolean;
  editor: FieldEditor;
}

export function ChipList({ listKey, names, editable, editor }: ChipListProps) {
  const saving = editor.saving.has(listKey);
  const typed = editor.chipText[listKey] ?? '';
  const offered = editable ? chipSuggestions(editor.suggestions[listKey] ?? [], typed, names) : [];
  // The input is disabled while the list saves; a change made from the list's own controls brings the focus back.
  const input = useRefocusAfter<HTMLInputElement>(saving);
  const add = (name: string) => {
    input.arm();
    editor.addChip(listKey, name);
  };
  const remove = (name: string) => {
    input.arm();
    editor.removeChip(listKey, name);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      add(typed);
    } else if (e.key === 'Backspace' && typed === '' && names.length > 0) {
      e.preventDefault();
      remove(names[names.length - 1]);
    }
  };

  return (
    <>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' }}>
        {names.map((name, i) => (
          <span key={`${i}:${name}`} style={pill}>
            {name}
            {editable && (
              <button
                type="button"
                aria-label={`Remove ${name}`}
                disabled={saving}
                onClick={() => remove(name)}
                style={pillRemove}
              >
                ×
              </button>
            )}
          </span>
        ))}
        {!editable && names.length === 0 && <span style={emptyValue}>—</span>}
        {editable && (
          <input
            ref={input.ref}
            aria-label={`Add to ${FIELD_LABELS[listKey]}`}
            value={typed}
            disabled={saving}
            placeholder={names.length === 0 ? 'Add…' : '+ add'}
            onChange={(e) => editor.setChipText(listKey, e.target.value)}
            onKeyDown={onKeyDown}
            onFocus={() => editor.focusSuggestions(listKey)}
            onBlur={() => typed.trim() !== '' && editor.addChip(listKey, typed)}
            style={{
              border: 'none',
              outline: 'none',
              background: 'transparent',
              fontSize: 12,
              minWidth: 80,
              color: color('navy'),
            }}
          />
        )}
      </div>
      {offered.length > 0 && (
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, marginTop: 6 }}>
          {offered.map((name) => (
            <button
              key={name}
              type="button"
              // Keeps the focus in the input, so choosing does not also commit the typed text.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => add(name)}
              style={{
                border: `1px solid ${color('teal')}`,
                color: color('teal'),
                background: color('tealLight'),
                fontSize: 11,
                borderRadius: 999,
                padding: '1px 8px',
                cursor: 'pointer',
              }}
            >
              {name}
            </button>
          ))}
        </div>
      )}
      <FieldStatus saving={saving} error={editor.errors[listKey]} />
    </>
  );
}
