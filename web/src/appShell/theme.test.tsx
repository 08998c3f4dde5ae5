import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { colour, colourPalette } from './colourPalette';
import { ThemeProvider, useTheme } from './theme';

function Probe() {
  const { isDark, toggleTheme } = useTheme();
  return (
    <button type="button" onClick={toggleTheme}>
      {isDark ? 'dark' : 'light'}
    </button>
  );
}

describe('theme', () => {
  afterEach(cleanup);
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });

  it.each([
    ['dark', 'dark', 'dark', 'dark'],
    ['light', 'light', '', 'light'],
    ['Dark', 'light', '', 'light'],
    [null, 'light', '', 'light'],
  ])('a stored %j starts %s', (stored, shown, attribute, storedAfter) => {
    if (stored !== null) localStorage.setItem('kavlor_theme', stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByRole('button')).toHaveTextContent(shown);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    expect(localStorage.getItem('kavlor_theme')).toBe(storedAfter);
  });

  it('flips and stores the theme on every toggle', async () => {
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await userEvent.click(screen.getByRole('button'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('kavlor_theme')).toBe('dark');
    await userEvent.click(screen.getByRole('button'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('');
    expect(localStorage.getItem('kavlor_theme')).toBe('light');
  });

  it('answers light and a toggle that does nothing outside a provider', async () => {
    render(<Probe />);
    await act(() => userEvent.click(screen.getByRole('button')));
    expect(screen.getByRole('button')).toHaveTextContent('light');
    expect(localStorage.getItem('kavlor_theme')).toBeNull();
  });
});

describe('stylesheet palette', () => {
  const css = readFileSync(join(__dirname, '..', 'styles.css'), 'utf8');
  const declarations = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    const block = css.slice(start, css.indexOf('}', start));
    return Object.fromEntries([...block.matchAll(/--color-(\w+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };

  it('sets the light values on the root and the dark ones under data-theme "dark"', () => {
    const light = Object.fromEntries(Object.entries(colourPalette).map(([name, v]) => [name, v.light]));
    const dark = Object.fromEntries(Object.entries(colourPalette).map(([name, v]) => [name, v.dark]));
    expect(declarations(':root')).toEqual(light);
    expect(declarations(":root[data-theme='dark']")).toEqual(dark);
    expect(Object.keys(light)).toHaveLength(14);
  });

  it('refers screens to the custom properties', () => {
    expect(colour.tealLight).toBe('var(--color-tealLight)');
  });
});
