import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';
import { plugin } from '../lib/native';

export type ThemeName = 'sessalink-light' | 'sessalink-dark';

export const THEME_KEY = 'theme';

export function savedTheme(): ThemeName {
  return window.localStorage.getItem(THEME_KEY) === 'sessalink-dark' ? 'sessalink-dark' : 'sessalink-light';
}

/** Puts the theme on the page, remembers it and asks the shell to match the window frame. */
export function applyTheme(theme: ThemeName): void {
  document.documentElement.setAttribute('data-theme', theme);
  window.localStorage.setItem(THEME_KEY, theme);
  const frame = theme === 'sessalink-dark' ? 'dark' : 'light';
  plugin('window|set_theme', { theme: frame }).catch((error: unknown) => {
    console.warn('Failed to set native window theme:', error);
  });
}

interface ThemeState {
  theme: ThemeName;
  setTheme: (theme: ThemeName) => void;
  toggleTheme: () => void;
  isDark: boolean;
}

const ThemeContext = createContext<ThemeState | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setTheme] = useState<ThemeName>(savedTheme);

  useEffect(() => applyTheme(theme), [theme]);

  const toggleTheme = useCallback(
    () => setTheme((current) => (current === 'sessalink-dark' ? 'sessalink-light' : 'sessalink-dark')),
    [],
  );

  const state: ThemeState = { theme, setTheme, toggleTheme, isDark: theme === 'sessalink-dark' };
  return <ThemeContext.Provider value={state}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error('useTheme must be used inside ThemeProvider');
  return state;
}
