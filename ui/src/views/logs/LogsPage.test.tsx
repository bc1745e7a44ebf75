import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, it, vi } from 'vitest';
import type { LogEntry } from '../../lib/native';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers } from '../../test/signedIn';
import { levelColour, shownDetails, shownLevel, shownTime } from '../logPanels/logs';
import { LogsPage } from './LogsPage';

const entry = (message: string, level = 'INFO', details: unknown = null): LogEntry => ({
  timestamp: '2026-03-04T05:06:07.891+00:00',
  level,
  provider: 'database',
  message,
  details,
});

afterEach(() => vi.unstubAllGlobals());

it.each([
  ['warning', 'WARNING', 'text-yellow-400'],
  ['WARN', 'WARN ', 'text-yellow-400'],
  ['error', 'ERROR', 'text-red-400'],
  ['info', 'INFO ', 'text-blue-400'],
  ['Debug', 'DEBUG', 'text-gray-500'],
  ['trace', 'TRACE', 'text-gray-300'],
])('draws the level %s as "%s" in %s', (level, shown, colour) => {
  expect(shownLevel(level)).toBe(shown);
  expect(levelColour(level)).toBe(colour);
});

it('shows the time in UTC and details as compact JSON', () => {
  expect(shownTime('2026-03-04T07:06:07+02:00')).toBe('2026-03-04 05:06:07');
  expect(shownDetails(entry('x'))).toBeNull();
  expect(shownDetails(entry('x', 'INFO', { count: 3 }))).toBe('{"count":3}');
});

it('shows the newest entries of the chosen source with the count line', async () => {
  const fetchMock = fakeIpcFetch({
    ...frameAnswers(),
    get_provider_logs: ({ provider }) =>
      ok(provider === 'database' ? [entry('third', 'WARN', { count: 3 }), entry('second'), entry('first')] : []),
  });
  renderView(<LogsPage />);
  expect(await screen.findByText('No logs available')).toBeInTheDocument();

  await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Source' }), 'Database');
  expect(await screen.findByText('Showing 3 most recent log entries')).toBeInTheDocument();
  expect(screen.getAllByTestId('log-line').map((line) => line.textContent)).toEqual([
    '2026-03-04 05:06:07WARN databasethird{"count":3}',
    '2026-03-04 05:06:07INFO databasesecond',
    '2026-03-04 05:06:07INFO databasefirst',
  ]);

  await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Lines' }), '500 lines');
  await vi.waitFor(() =>
    expect(sentCommands(fetchMock).at(-1)).toEqual({ cmd: 'get_provider_logs', args: { provider: 'database', maxLines: 500 } }),
  );
  expect(sentCommands(fetchMock).find(({ cmd }) => cmd === 'get_provider_logs')?.args).toEqual({ provider: 'app', maxLines: 100 });
});

it('replaces the console with the error of a failed read', async () => {
  fakeIpcFetch({ ...frameAnswers(), get_provider_logs: () => failed('Could not find home directory') });
  renderView(<LogsPage />);
  expect(await screen.findByRole('alert')).toHaveTextContent('Failed to load logs: Could not find home directory');
});
