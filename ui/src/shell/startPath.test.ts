import { expect, it } from 'vitest';
import { normalizeStartPath } from './startPath';

it.each([
  ['/index.html', '/'],
  ['/index.html?x=1#token=t', '/?x=1#token=t'],
  ['/sessions/index.html', '/sessions/index.html'],
  ['/sessions?provider=codex', '/sessions?provider=codex'],
])('opens %s as %s', (start, expected) => {
  window.history.replaceState(null, '', start);

  normalizeStartPath();

  expect(window.location.pathname + window.location.search + window.location.hash).toBe(expected);
});
