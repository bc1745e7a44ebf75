import { expect, it } from 'vitest';
import { isSessionActive, toSessionItem, totalDuration } from './localSessions';

it.each([
  [[90_000_000], '1 days 1 hrs'],
  [[5_400_000], '1 hours 30 min'],
  [[59_999], '0 minutes'],
  [[], '0 min'],
  [[60_000, null, 120_000], '3 minutes'],
])('sessions lasting %o add up to %s', (durations, shown) => {
  const parts = totalDuration(durations.map((durationMs) => ({ durationMs })));
  expect(parts.map(({ value, unit }) => `${value} ${unit}`).join(' ')).toBe(shown);
});

it('maps a database row, with an unnamed project and a zero duration as unknown', () => {
  expect(toSessionItem({ session_id: 's1', provider: 'claude-code', file_path: '/f', project_name: null, session_end_time: 0, duration_ms: 0 })).toEqual({
    sessionId: 's1',
    provider: 'claude-code',
    filePath: '/f',
    projectName: 'Unknown Project',
    sessionStartTime: null,
    sessionEndTime: '1970-01-01T00:00:00.000Z',
    durationMs: null,
  });
});

it.each([
  [{ s: 1_000_000 - 119_000 }, null, true],
  [{ s: 1_000_000 - 120_000 }, null, false],
  [{}, new Date(1_000_000 - 60_000).toISOString(), true],
  [{}, new Date(1_000_000 + 60_000).toISOString(), false],
  [{}, null, false],
])('a session seen at %o ending at %s is active: %s', (seen, endTime, active) => {
  expect(isSessionActive(seen, 's', endTime, 1_000_000)).toBe(active);
});
