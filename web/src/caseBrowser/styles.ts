// Shared looks of the case screens. Colours are palette names ("--color-…").
import type { CSSProperties } from 'react';

export const color = (name: string) => `var(--color-${name})`;

export const amberBanner: CSSProperties = {
  background: '#fffbea',
  border: '1px solid #f0d080',
  color: '#92681a',
  fontSize: 13,
  borderRadius: 6,
  padding: '10px 14px',
  marginBottom: 16,
};

export const page: CSSProperties = { padding: 24, background: color('mint') };
