import { expect, it } from 'vitest';
import { totalDuration } from './totalDuration';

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
