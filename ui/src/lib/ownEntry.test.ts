import { expect, it } from 'vitest';
import { deriveProviderStatus } from '../providers/catalogue';
import { levelColour } from '../views/logPanels/logs';
import { projectTypeBadge } from '../views/projects/projects';
import { loadHighlighter } from './highlighter';

// Texts that a plain index resolves to what every object inherits.
const INHERITED = ['constructor', 'toString', '__proto__', 'valueOf'];

it.each(INHERITED)('a text from outside named "%s" finds no entry of the tables it looks up', async (text) => {
  expect(deriveProviderStatus({ enabled: true, syncMode: text } as never, true)).toBe('disabled');
  expect(projectTypeBadge(text)).toEqual({ label: text, colour: 'bg-neutral text-neutral-content' });
  expect(levelColour(text)).toBe('text-gray-300');
  const highlighter = await loadHighlighter([text, 'json']);
  expect(highlighter?.registered('json')).toBe(true);
});
