// The theme's fourteen colours. Each name stands for the CSS custom property
// "--color-<name>", which the stylesheet sets per theme; screens draw with
// `colour.<name>` so they follow the theme.

export const colourPalette = {
  mint: { light: '#EFFCF9', dark: '#0A0A0A' },
  navy: { light: '#0F1C2C', dark: '#E8F0EE' },
  teal: { light: '#2A6767', dark: '#2DD4BF' },
  tealLight: { light: '#D0ECE8', dark: '#242424' },
  tealDark: { light: '#1A3D3D', dark: '#1A7A6E' },
  border: { light: '#E9F6F3', dark: '#2A2A2A' },
  white: { light: '#FFFFFF', dark: '#1A1A1A' },
  danger: { light: '#B91C1C', dark: '#EF4444' },
  muted: { light: '#4A6B65', dark: '#8AADA9' },
  hint: { light: '#8AADA9', dark: '#5A7A76' },
  warning: { light: '#B45309', dark: '#D97706' },
  alertBg: { light: '#FDF2F2', dark: '#2D1010' },
  alertText: { light: '#9B2C2C', dark: '#FCA5A5' },
  alertBorder: { light: '#F8D7DA', dark: '#7F1D1D' },
} as const;

export type ColourName = keyof typeof colourPalette;

export const cssPropertyOf = (name: ColourName): string => `--color-${name}`;

/** `var(--color-<name>)` for every palette name, for inline styles. */
export const colour = Object.fromEntries(
  Object.keys(colourPalette).map((name) => [name, `var(${cssPropertyOf(name as ColourName)})`]),
) as Record<ColourName, string>;
