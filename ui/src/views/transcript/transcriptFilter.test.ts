import { describe, expect, it } from 'vitest';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { CanonicalDisplayProcessor } from '../../transcript/displayProcessors';
import { filterTimeline, hiddenBanner, readSettings, type TranscriptSettings } from './transcriptFilter';

const when = new Date('2026-12-01T10:00:00Z');
const msg = (id: string, type: ParsedMessage['type'], content: string, metadata = {}): ParsedMessage => ({
  id, timestamp: when, type, content, metadata,
});
const timeline = (messages: ParsedMessage[]) => new CanonicalDisplayProcessor().process(messages).items;
const defaults: TranscriptSettings = { newestFirst: false, showMeta: false, showThinking: true };

function tenItemsTwoMeta(): ParsedMessage[] {
  return Array.from({ length: 10 }, (_, i) =>
    i === 2 || i === 5 ? msg(`m${i}`, 'meta', 'caveat') : msg(`m${i}`, i % 2 ? 'assistant' : 'user', `text ${i}`),
  );
}

describe('filterTimeline', () => {
  it('hides meta by default and tells how many', () => {
    const view = filterTimeline(timeline(tenItemsTwoMeta()), defaults);
    expect([view.shown, view.total, view.meta]).toEqual([8, 10, 2]);
    expect(hiddenBanner(view, defaults)).toEqual(['Showing 8 of 10 items', '2 items hidden (2 meta messages)']);
  });

  it.each([
    ['as a string', '  \n'],
    ['as a text block', { type: 'structured', text: ' \n\t' }],
  ] as const)('never shows a blank assistant response %s and counts it whatever the settings', (_, content) => {
    const all = { newestFirst: false, showMeta: true, showThinking: true };
    const blank: ParsedMessage = { ...msg('b', 'assistant', ''), content };
    const view = filterTimeline(timeline([msg('a', 'user', 'q'), blank]), all);
    expect(view.items.map((item) => item.id)).toEqual(['a']);
    expect(hiddenBanner(view, all)).toEqual(['Showing 1 of 2 items', '1 item hidden (1 empty assistant response)']);
  });

  it('hides thinking only when asked, and reverses for newest first', () => {
    const messages = [msg('a', 'user', 'q'), msg('t', 'assistant', 'think then answer', { isThinking: true }), msg('z', 'assistant', 'done')];
    const hidden = { ...defaults, showThinking: false };
    expect(filterTimeline(timeline(messages), hidden).items.map((i) => i.id)).toEqual(['a', 'z']);
    expect(hiddenBanner(filterTimeline(timeline(messages), hidden), hidden)?.[1]).toBe('1 item hidden (1 thinking block)');
    expect(filterTimeline(timeline(messages), { ...defaults, newestFirst: true }).items.map((i) => i.id)).toEqual(['z', 't', 'a']);
  });
});

describe('readSettings', () => {
  it.each([
    [{}, defaults],
    [{ sessionMessageOrder: 'newest-first', 'transcript-show-meta': 'true', 'transcript-show-thinking': 'no' }, { newestFirst: true, showMeta: true, showThinking: true }],
    [{ 'transcript-show-meta': 'yes', 'transcript-show-thinking': 'false' }, { ...defaults, showThinking: false }],
  ])('%j', (stored, expected) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(readSettings(localStorage)).toEqual(expected);
  });
});
