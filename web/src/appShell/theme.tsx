// Light and dark theme: the choice is kept under "kavlor_theme" and shown
// through the root element's "data-theme" attribute, which selects the
// stylesheet's palette values.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { THEME_KEY } from './localSettings';

export interface ThemeContextValue {
  isDark: boolean;
  toggleTheme: () => void;
}

const ThemeContext = createContext<ThemeContextValue>({ isDark: false, toggleTheme: () => {} });

export const useTheme = (): ThemeContextValue => useContext(ThemeContext);

export function applyTheme(isDark: boolean, root: HTMLElement, storage: Storage): void {
  root.setAttribute('data-theme', isDark ? 'dark' : '');
  storage.setItem(THEME_KEY, isDark ? 'dark' : 'light');
}

export function ThemeProvider({ children, storage = window.localStorage }: { children: ReactNode; storage?: Storage }) {
  const [isDark, setIsDark] = useState(() => storage.getItem(THEME_KEY) === 'dark');
  useLayoutEffect(() => applyTheme(isDark, document.documentElement, storage), [isDark, storage]);
  const toggleTheme = useCallback(() => setIsDark((dark) => !dark), []);
  const value = useMemo(() => ({ isDark, toggleTheme }), [isDark, toggleTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
