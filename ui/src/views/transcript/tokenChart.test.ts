import { describe, expect, it } from 'vitest';
import type { ParsedMessage, TokenUsage } from '../../transcript/parsedSession';
import { CanonicalDisplayProcessor } from '../../transcript/displayProcessors';
import { axisTicks, gaugeColor, gaugeFill, slotWindow, stackedBarPaths, tickLabel, tokenPoints } from './tokenChart';

const msg = (id: string, usage?: TokenUsage): ParsedMessage => ({
  id, timestamp: new Date(0), type: 'assistant', content: 'x', metadata: { usage },
});
const items = (...messages: ParsedMessage[]) => new CanonicalDisplayProcessor().process(messages).items;

describe('tokenPoints', () => {
  it('carries the cached context forward and skips empty messages until one is seen', () => {
    const { points, current } = tokenPoints(
      items(msg('none'), msg('a', { input_tokens: 10, cache_read_input_tokens: 50000 }), msg('b'), msg('c', { output_tokens: 5, cache_read_input_tokens: 120000 })),
    );
    expect(points.map((p) => [p.index, p.messageId, p.total, p.cacheRead])).toEqual([
      [1, 'a', 10, 50000],
      [2, 'b', 0, 50000],
      [3, 'c', 5, 120000],
    ]);
    expect([current, gaugeColor(current), gaugeFill(current)]).toEqual([120000, '#F59E0B', 60]);
  });

  it('caps the gauge for contexts over the window', () => {
    expect([gaugeColor(250000), gaugeFill(250000)]).toEqual(['#EF4444', 100]);
  });
});

describe('axisTicks', () => {
  it.each([
    [2600, [0, 1000, 2000, 3000]],
    [1000, [0, 250, 500, 750, 1000]],
    [1001, [0, 500, 1000, 1500]],
    [26000, [0, 10000, 20000, 30000]],
  ])('%i', (max, ticks) => expect(axisTicks(max)).toEqual(ticks));

  it('labels thousands with k, without decimals', () => {
    expect([999, 1000, 1500, 2000, 2500, 200000].map(tickLabel)).toEqual(['999', '1k', '2k', '2k', '3k', '200k']);
  });
});

describe('stackedBarPaths', () => {
  it('stacks output on input in each slot and draws no rectangle of zero height', () => {
    const { points } = tokenPoints(
      items(msg('a', { input_tokens: 10, output_tokens: 5 }), msg('b', { cache_read_input_tokens: 9 }), msg('c', { output_tokens: 20 })),
    );
    // Slot n spans 10n to 10n + 8; one pixel per token upwards from 100.
    const paths = stackedBarPaths(points, (index) => [index * 10, index * 10 + 8], (value) => 100 - value);
    expect(paths).toEqual({ input: 'M0,100V90H8V100Z', output: 'M0,90V85H8V90ZM20,100V80H28V100Z' });
  });
});

describe('slotWindow', () => {
  it.each([
    ['points that fit are all drawn', 100, 600, 0, { first: 0, shown: 100, scrollWidth: 600 }],
    ['a plot not laid out draws them all', 100, 0, 0, { first: 0, shown: 100, scrollWidth: 0 }],
    ['a long list draws what fits from its start', 1000, 600, 0, { first: 0, shown: 200, scrollWidth: 3000 }],
    ['scrolled, from the slot at the scroll position', 1000, 600, 300, { first: 100, shown: 200, scrollWidth: 3000 }],
    ['scrolled to the end of a plot whose width is no whole number of slots', 500, 548, 952, { first: 318, shown: 182, scrollWidth: 1500 }],
    ['scrolled to the end, the last slots', 1000, 600, 5000, { first: 800, shown: 200, scrollWidth: 3000 }],
  ])('%s', (_case, count, plotWidth, scrollLeft, window) => {
    expect(slotWindow(count, plotWidth, scrollLeft)).toEqual(window);
  });
});
