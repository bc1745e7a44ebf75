import { describe, expect, it } from 'vitest';
import { isFullWidth, isItemActive, isProviderActive, MAIN_ITEMS, SYSTEM_ITEMS } from './navigation';

const item = (label: string) => [...MAIN_ITEMS, ...SYSTEM_ITEMS].find((entry) => entry.label === label)!;
const at = (address: string) => {
  const url = new URL(address, 'http://x');
  return { pathname: url.pathname, search: url.search };
};

describe('active items', () => {
  it.each([
    ['Dashboard', '/', true],
    ['Dashboard', '/sessions', false],
    ['All Sessions', '/sessions', true],
    ['All Sessions', '/sessions?provider=codex', false],
    ['All Sessions', '/sessions/abc', false],
    ['Projects', '/projects', true],
    ['Projects', '/projects/7', false],
    ['Upload Queue', '/upload-queue', true],
    ['Settings', '/settings', true],
  ])('%s at %s: %s', (label, address, active) => {
    expect(isItemActive(item(label), at(address))).toBe(active);
  });

  it.each([
    ['/sessions?provider=codex', true],
    ['/sessions?provider=codex&project=x', false],
    ['/sessions?provider=codex-2', false],
    ['/provider/codex', true],
    ['/provider/claude-code', false],
  ])('the Codex item at %s: %s', (address, active) => {
    expect(isProviderActive('codex', at(address))).toBe(active);
  });

  it.each([
    ['/logs', true],
    ['/provider/codex?showLogs=true', true],
    ['/provider/codex', false],
    ['/settings?showLogs=true', false],
  ])('full width at %s: %s', (address, full) => {
    expect(isFullWidth(at(address))).toBe(full);
  });
});
