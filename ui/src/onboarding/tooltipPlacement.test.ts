import { describe, expect, it } from 'vitest';
import { EDGE_MARGIN, placeTooltip, scrollForRoom, type Box } from './tooltipPlacement';
import type { Placement } from './tourSteps';

const WINDOW = { width: 1024, height: 700 };
const CARD = { width: 384, height: 200 };
const box = (left: number, top: number, width = 60, height = 40): Box => ({ left, top, width, height });

describe('placeTooltip', () => {
  it.each<[string, Box, Placement, string]>([
    ['its own side when the card fits there', box(300, 100), 'right', 'right'],
    ['the opposite side at the right edge', box(700, 300), 'right', 'left'],
    ['above when nothing fits below', box(500, 600), 'bottom', 'top'],
    ['a side across when neither above nor below fits', box(770, 150, 230, 400), 'bottom', 'left'],
    ['its own side over the target when nothing fits', box(0, 0, 1024, 700), 'top', 'top'],
  ])('takes %s, and stays inside the window', (_case, target, placement, side) => {
    const place = placeTooltip(target, placement, CARD, WINDOW);

    expect(place.side).toBe(side);
    expect(place.fits).toBe(_case !== 'its own side over the target when nothing fits');
    expect(place.left).toBeGreaterThanOrEqual(EDGE_MARGIN);
    expect(place.top).toBeGreaterThanOrEqual(EDGE_MARGIN);
    expect(place.left + CARD.width).toBeLessThanOrEqual(WINDOW.width - EDGE_MARGIN);
    expect(place.top + CARD.height).toBeLessThanOrEqual(WINDOW.height - EDGE_MARGIN);
  });

  it("moves along the target's edge and keeps the arrow at the target's middle", () => {
    const target = box(960, 20, 40, 20);
    const place = placeTooltip(target, 'bottom', CARD, WINDOW);

    expect(place).toMatchObject({ side: 'bottom', top: 52, left: WINDOW.width - EDGE_MARGIN - CARD.width });
    expect(place.left + place.arrowAt).toBe(target.left + target.width / 2);
  });

  it("without room anywhere, tells how far to scroll for room at the step's side", () => {
    // A card of 200 needs 220 above or below its target.
    const tall = box(280, 148, 720, 669);
    expect(placeTooltip(tall, 'top', CARD, WINDOW).fits).toBe(false);
    expect(scrollForRoom(tall, 'top', CARD, WINDOW)).toBe(148 - 220);
    expect(scrollForRoom(box(280, 400, 720, 200), 'bottom', CARD, WINDOW)).toBe(400 + 200 + 220 - 700);
    expect(scrollForRoom(tall, 'left', CARD, WINDOW)).toBe(0);
  });

  it('centres a step without a target', () => {
    expect(placeTooltip(null, 'center', CARD, WINDOW)).toEqual({ top: 250, left: 320, side: null, arrowAt: 0, fits: true });
  });
});
