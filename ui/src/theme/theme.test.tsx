import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../test/fakeBridge';
import { scheduleLoadingScreenRemoval } from './loadingScreen';
import earlyScript from '../../public/theme-init.js?raw';
import { ThemeProvider, useTheme } from './theme';

function ThemeProbe() {
  const { theme, isDark, toggleTheme } = useTheme();
  return (
    <button type="button" onClick={toggleTheme}>
      {theme} {isDark ? 'dark' : 'light'}
    </button>
  );
}

function windowThemeCalls(fetchMock: ReturnType<typeof fakeIpcFetch>) {
  return fetchMock.mock.calls
    .map(([, init]) => JSON.parse(String(init.body)) as { cmd: string; args: { theme: string } })
    .filter(({ cmd }) => cmd === 'plugin:window|set_theme')
    .map(({ args }) => args.theme);
}

beforeEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('theme state', () => {
  it.each([
    ['sessalink-dark', 'sessalink-dark', 'dark'],
    ['sessalink-light', 'sessalink-light', 'light'],
    ['dark', 'sessalink-light', 'light'],
    [null, 'sessalink-light', 'light'],
  ])('starts from the stored value %s in %s', async (stored, expected, frame) => {
    if (stored !== null) window.localStorage.setItem('theme', stored);
    const fetchMock = fakeIpcFetch({ 'plugin:window|set_theme': () => ({ ok: true }) });

    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    await act(async () => {});

    expect(screen.getByRole('button')).toHaveTextContent(expected);
    expect(document.documentElement.dataset.theme).toBe(expected);
    expect(window.localStorage.getItem('theme')).toBe(expected);
    expect(windowThemeCalls(fetchMock)).toEqual([frame]);
  });

  it('returns to the first theme after two toggles, saving and setting the frame each time', async () => {
    const fetchMock = fakeIpcFetch({ 'plugin:window|set_theme': () => ({ ok: true }) });
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );

    await act(async () => screen.getByRole('button').click());
    expect(screen.getByRole('button')).toHaveTextContent('sessalink-dark dark');
    await act(async () => screen.getByRole('button').click());

    expect(screen.getByRole('button')).toHaveTextContent('sessalink-light light');
    expect(document.documentElement.dataset.theme).toBe('sessalink-light');
    expect(setItem.mock.calls.filter(([key]) => key === 'theme').map(([, value]) => value)).toEqual([
      'sessalink-light',
      'sessalink-dark',
      'sessalink-light',
    ]);
    expect(windowThemeCalls(fetchMock)).toEqual(['light', 'dark', 'light']);
  });

  it('keeps the page theme when the window frame refuses it', async () => {
    fakeIpcFetch({ 'plugin:window|set_theme': () => ({ ok: false, error: 'not allowed' }) });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );

    await act(async () => screen.getByRole('button').click());

    expect(document.documentElement.dataset.theme).toBe('sessalink-dark');
    expect(warn).toHaveBeenCalledWith('Failed to set native window theme:', expect.objectContaining({ message: 'not allowed' }));
  });
});

describe('loading screen', () => {
  const runEarlyScript = () => new Function(earlyScript)();
  const loadingArc = () => document.documentElement.style.getPropertyValue('--loading-arc');

  it.each([
    ['sessalink-dark', '#22d3ee'],
    ['sessalink-light', '#0891b2'],
    ['solarized', ''],
    [null, ''],
  ])('takes its colours from the saved theme %s before the page draws', (stored, arc) => {
    if (stored !== null) window.localStorage.setItem('theme', stored);

    runEarlyScript();

    // An empty value leaves the style sheet's default, which follows the system preference.
    expect(loadingArc()).toBe(arc);
  });

  it('fades out after 800 ms and is removed after the fade', () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="loading-screen"></div><div id="root"></div>';
    const layer = () => document.getElementById('loading-screen');

    scheduleLoadingScreenRemoval();
    vi.advanceTimersByTime(799);
    expect(layer()).not.toHaveClass('hidden');
    vi.advanceTimersByTime(1);
    expect(layer()).toHaveClass('hidden');
    vi.advanceTimersByTime(299);
    expect(layer()).toBeInTheDocument();
    vi.advanceTimersByTime(1);
    expect(layer()).toBeNull();
  });
});
