import type { KeyboardEvent } from 'react';
import { useRefocusAfter } from '../focus';
import { color } from './styles';

export interface TagsPanelProps {
  tags: readonly string[];
  saving: boolean;
  error: string | null;
  input: string;
  onInput: (text: string) => void;
  onAdd: () => void;
  onRemove: (tag: string) => void;
}

export function TagsPanel({ tags, saving, error, input, onInput, onAdd, onRemove }: TagsPanelProps) {
  // The input is disabled while the item's tags save; a change made from the panel brings the focus back.
  const field = useRefocusAfter<HTMLInputElement>(saving);
  const remove = (tag: string) => {
    field.arm();
    onRemove(tag);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter' || e.key === ',') {
      e.preventDefault();
      field.arm();
      onAdd();
    } else if (e.key === 'Backspace' && input === '' && tags.length > 0) {
      e.preventDefault();
      remove(tags[tags.length - 1]);
    }
  };

  return (
    <div style={{ marginTop: 10, background: color('white'), borderRadius: 10, padding: '10px 12px' }}>
      <div style={{ display: 'flex', gap: 8, alignItems: 'baseline', marginBottom: 6 }}>
        <span
          style={{
            fontSize: 11,
            fontWeight: 700,
            color: color('muted'),
            textTransform: 'uppercase',
            letterSpacing: '0.06em',
          }}
        >
          Tags
        </span>
        {saving && <span style={{ fontSize: 11, fontStyle: 'italic', color: color('muted') }}>saving…</span>}
        {error !== null && (
          <span role="alert" style={{ fontSize: 11, color: color('danger') }}>
            {error}
          </span>
        )}
      </div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6, alignItems: 'center' }}>
        {tags.map((tag, i) => (
          <span
            key={`${i}:${tag}`}
            style={{
              display: 'inline-flex',
              gap: 4,
              alignItems: 'center',
              background: color('teal'),
              color: '#fff',
              fontSize: 12,
              borderRadius: 999,
              padding: '2px 10px',
            }}
          >
            {tag}
            <button
              type="button"
              aria-label={`Remove tag ${tag}`}
              disabled={saving}
              onClick={() => remove(tag)}
              style={{ border: 'none', background: 'transparent', color: 'inherit', cursor: 'pointer', padding: 0 }}
            >
              ×
            </button>
          </span>
        ))}
        <input
          ref={field.ref}
          aria-label="Add a tag"
          value={input}
          disabled={saving}
          placeholder={tags.length === 0 ? 'Add a tag…' : '+ tag'}
          onChange={(e) => onInput(e.target.value)}
          onKeyDown={onKeyDown}
          onBlur={onAdd}
          style={{
            border: 'none',
            outline: 'none',
            background: 'transparent',
            fontSize: 12,
            color: color('navy'),
            width: input === '' ? 80 : `max(60px, ${input.length + 4}ch)`,
          }}
        />
      </div>
    </div>
  );
}
