// The per-message token points, cached context and axis ticks of the token usage chart.

import type { DisplayItem } from '../../transcript/displayProcessors';

export interface TokenPoint {
  index: number;
  messageId: string;
  input: number;
  output: number;
  total: number;
  cacheRead: number;
}

export const CONTEXT_WINDOW = 200000;

export function tokenPoints(items: DisplayItem[]): { points: TokenPoint[]; current: number } {
  const messages = items.flatMap((item) => (item.displayType === 'group' ? item.messages : [item]));
  const points: TokenPoint[] = [];
  let cached = 0;
  messages.forEach((message, index) => {
    const usage = message.originalMessage.metadata.usage ?? {};
    const input = usage.input_tokens ?? 0;
    const output = usage.output_tokens ?? 0;
    if ((usage.cache_read_input_tokens ?? 0) > 0) cached = usage.cache_read_input_tokens ?? 0;
    if (input + output > 0 || cached > 0)
      points.push({ index, messageId: message.id, input, output, total: input + output, cacheRead: cached });
  });
  return { points, current: cached };
}

/** The narrowest bar slot that still reads as a bar and takes a pointer, in pixels. */
export const MIN_SLOT_PX = 3;

/**
 * Which points a plot `plotWidth` pixels wide draws when scrolled `scrollLeft` pixels: all of them
 * when they fit, else as many slots of `MIN_SLOT_PX` as fit, from the slot at the scroll position.
 * `scrollWidth` is the plot's whole width, what the scroll bar spans.
 */
export function slotWindow(count: number, plotWidth: number, scrollLeft: number): { first: number; shown: number; scrollWidth: number } {
  const fitting = Math.floor(plotWidth / MIN_SLOT_PX);
  // A plot not laid out yet draws them all, as it has no width to choose by.
  if (count <= fitting || fitting < 1) return { first: 0, shown: count, scrollWidth: Math.max(0, plotWidth) };
  const scrollWidth = count * MIN_SLOT_PX;
  // The scroll range maps onto the first slots, so that its end shows the last ones.
  const scrolled = Math.min(Math.max(0, scrollLeft / (scrollWidth - plotWidth)), 1);
  return { first: Math.round(scrolled * (count - fitting)), shown: fitting, scrollWidth };
}

export function axisTicks(max: number): number[] {
  const step = max <= 1000 ? 250 : max <= 2500 ? 500 : max <= 5000 ? 1000 : max <= 25000 ? 5000 : 10000;
  const top = Math.ceil(max / step);
  return Array.from({ length: top + 1 }, (_, n) => n * step);
}

export const tickLabel = (value: number) => (value < 1000 ? String(value) : `${(value / 1000).toFixed(0)}k`);

export function gaugeColor(cached: number): string {
  return cached < 100000 ? '#22C55E' : cached < 150000 ? '#F59E0B' : '#EF4444';
}

export const gaugeFill = (cached: number) => Math.min(100, (cached / CONTEXT_WINDOW) * 100);

/**
 * SVG path data of the stacked bars, input below output: one rectangle per point and series with a
 * height above zero. `slot` gives a point's left and right edge, `y` a value's vertical position.
 */
export function stackedBarPaths(
  points: TokenPoint[],
  slot: (index: number) => readonly [number, number],
  y: (value: number) => number,
): { input: string; output: string } {
  const rectangle = (left: number, right: number, bottom: number, top: number) => `M${left},${bottom}V${top}H${right}V${bottom}Z`;
  const input: string[] = [];
  const output: string[] = [];
  const base = y(0);
  for (const point of points) {
    const [left, right] = slot(point.index);
    const inputTop = y(point.input);
    if (point.input > 0) input.push(rectangle(left, right, base, inputTop));
    if (point.output > 0) output.push(rectangle(left, right, inputTop, y(point.total)));
  }
  return { input: input.join(''), output: output.join('') };
}
