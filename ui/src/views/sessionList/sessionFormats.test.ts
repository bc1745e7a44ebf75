import { describe, expect, it } from 'vitest';
import { formatMetricValue, metricColorClass } from './metricFormat';
import {
  commitRange,
  formatCardDuration,
  formatDate,
  formatDetailDuration,
  formatFileSize,
  formatLiveDuration,
  formatTime,
  processingState,
  scoreColor,
  syncState,
} from './sessionFormats';

describe('card formats', () => {
  it.each([
    [null, null],
    [0, '0 B'],
    [1536, '1.5 KB'],
    [2048, '2 KB'],
    [5 * 1024 ** 3, '5 GB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('a size of %s bytes shows as %s', (size, shown) => expect(formatFileSize(size)).toBe(shown));

  it.each([
    [3_725_000, '1h 2m', '1h 2m', '1h 2m 5s'],
    [59_000, '59s', '0m', '59s'],
    [125_000, '2m 5s', '2m', '2m 5s'],
    [null, 'N/A', '0m', 'N/A'],
  ])('a duration of %s ms: card %s, live card %s, detail %s', (ms, card, live, detail) => {
    expect([formatCardDuration(ms), formatLiveDuration(ms), formatDetailDuration(ms)]).toEqual([card, live, detail]);
  });

  it('writes the time of day in the locale and the date as month and day', () => {
    const iso = new Date(2024, 2, 10, 14, 5, 9).toISOString();
    expect(formatTime(iso)).toBe(new Date(iso).toLocaleTimeString());
    expect(formatDate(iso)).toBe('Mar 10');
    expect([formatTime(null), formatDate(null)]).toEqual(['N/A', 'N/A']);
  });

  it.each([
    ['abcdef0123', 'abcdef0123', { text: 'abcdef0 → UNSTAGED', title: 'Unstaged changes from abcdef0123' }],
    ['abcdef0123', null, { text: 'abcdef0 → UNSTAGED', title: 'Unstaged changes from abcdef0123' }],
    ['abcdef0123', '9876543210', { text: 'abcdef0 → 9876543', title: 'Changes from abcdef0123 to 9876543210' }],
    [null, '9876543210', null],
  ])('commits %s to %s', (first, latest, range) => expect(commitRange(first, latest)).toEqual(range));

  it.each([
    [79, 'text-warning'],
    [80, 'text-success'],
    [59, 'text-error'],
  ])('a quality of %i takes %s', (score, colour) => expect(scoreColor(score)).toBe(colour));

  it.each([
    ['', 'completed', 'no-transcript'],
    ['/f', 'weird', 'pending'],
    ['/f', 'failed', 'failed'],
  ])('file %j with status %s is %s', (filePath, processingStatus, state) => expect(processingState({ filePath, processingStatus })).toBe(state));

  it('a failure reason wins over the synced flag', () => {
    expect(syncState({ syncFailedReason: 'HTTP 500', syncedToServer: true })).toBe('failed');
    expect(syncState({ syncFailedReason: null, syncedToServer: true })).toBe('synced');
  });
});

describe('metric values', () => {
  it.each([
    [12000, 'duration', '12.0s'],
    [65000, 'duration', '1.1m'],
    [999, 'duration', '999ms'],
    [7_200_000, 'duration', '2.0h'],
    ['0', 'percentage', '0.0%'],
    [null, 'percentage', 'N/A'],
    [1234567.89123, 'number', (1234567.891).toLocaleString(undefined, { maximumFractionDigits: 3 })],
  ] as const)('%s as %s shows %s', (value, format, shown) => expect(formatMetricValue(value, format)).toBe(shown));

  it.each([
    ['fatal-errors', 0, 'text-success'],
    ['fatal-errors', 1, 'text-warning'],
    ['fatal-errors', 2, 'text-error'],
    ['lines-per-minute', 5, 'text-success'],
    ['lines-per-minute', 3, 'text-warning'],
    ['lines-per-minute', 1, 'text-error'],
    ['task-success-rate', '0', 'text-error'],
    ['fatal-errors', null, 'text-base-content'],
    [undefined, 3, 'text-base-content'],
  ] as const)('%s of %s takes %s', (metricId, value, colour) => expect(metricColorClass(metricId, value)).toBe(colour));
});
