import type { CSSProperties } from 'react';

export const color = (name: string) => `var(--color-${name})`;

export const pill: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
  background: color('teal'),
  color: '#fff',
  fontSize: 12,
  borderRadius: 999,
  padding: '2px 10px',
};

export const pillRemove: CSSProperties = {
  border: 'none',
  background: 'transparent',
  color: 'inherit',
  cursor: 'pointer',
  padding: 0,
  fontSize: 12,
  lineHeight: 1,
};

export const savingNote: CSSProperties = { fontSize: 11, fontStyle: 'italic', color: color('muted') };
export const errorNote: CSSProperties = { fontSize: 11, color: color('danger') };
export const emptyValue: CSSProperties = { fontStyle: 'italic', color: color('hint') };

export const control: CSSProperties = {
  width: '100%',
  fontSize: 13,
  color: color('navy'),
  background: color('white'),
  border: `1px solid ${color('teal')}`,
  borderRadius: 4,
  padding: '4px 6px',
  font: 'inherit',
};
