import type { Placement } from './tourSteps';

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export type Side = Exclude<Placement, 'center'>;

export interface TooltipPlace {
  top: number;
  left: number;
  /** The side of the target the card stands on; null for a card in the middle of the window. */
  side: Side | null;
  /** Where the arrow meets the card's edge, from the edge's start (left or top). */
  arrowAt: number;
  /** False when no side had room: the card then stands over its target. */
  fits: boolean;
}

/** Room kept between the card and the window's edges. */
export const EDGE_MARGIN = 8;
/** Room between the target and the card, for the arrow. */
export const TARGET_GAP = 12;
/** The arrow stays clear of the card's rounded corners. */
const ARROW_INSET = 16;

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };
const ACROSS: Record<Side, Side[]> = { top: ['right', 'left'], bottom: ['right', 'left'], left: ['bottom', 'top'], right: ['bottom', 'top'] };

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

function spaceOn(side: Side, target: Box, window: Size): number {
  switch (side) {
    case 'top':
      return target.top;
    case 'bottom':
      return window.height - target.top - target.height;
    case 'left':
      return target.left;
    case 'right':
      return window.width - target.left - target.width;
  }
}

const needed = (side: Side, card: Size) => (side === 'top' || side === 'bottom' ? card.height : card.width) + TARGET_GAP + EDGE_MARGIN;

// The step's side when the card fits there, else the opposite one, else a side across; when none
// fits, the step's side, and the card is kept inside the window over its target.
function chooseSide(wanted: Side, target: Box, card: Size, window: Size): { side: Side; fits: boolean } {
  const candidates = [wanted, OPPOSITE[wanted], ...ACROSS[wanted]];
  const side = candidates.find((candidate) => spaceOn(candidate, target, window) >= needed(candidate, card));
  return side ? { side, fits: true } : { side: wanted, fits: false };
}

/**
 * How far the page should scroll down (negative: up) for the card to fit at the step's side, when
 * that side is above or below the target; 0 for a side to the left or right.
 */
export function scrollForRoom(target: Box, placement: Placement, card: Size, window: Size): number {
  if (placement === 'top') return target.top - needed('top', card);
  if (placement === 'bottom') return target.top + target.height + needed('bottom', card) - window.height;
  return 0;
}

/** Where the tour's card stands: at the step's side of its target, moved and turned to stay inside the window. */
export function placeTooltip(target: Box | null, placement: Placement, card: Size, window: Size): TooltipPlace {
  const highTop = window.height - card.height - EDGE_MARGIN;
  const highLeft = window.width - card.width - EDGE_MARGIN;
  if (!target || placement === 'center') {
    return { top: clamp((window.height - card.height) / 2, EDGE_MARGIN, highTop), left: clamp((window.width - card.width) / 2, EDGE_MARGIN, highLeft), side: null, arrowAt: 0, fits: true };
  }
  const { side, fits } = chooseSide(placement, target, card, window);
  const middleX = target.left + target.width / 2;
  const middleY = target.top + target.height / 2;
  if (side === 'top' || side === 'bottom') {
    const top = side === 'bottom' ? target.top + target.height + TARGET_GAP : target.top - TARGET_GAP - card.height;
    const left = clamp(middleX - card.width / 2, EDGE_MARGIN, highLeft);
    return { top: clamp(top, EDGE_MARGIN, highTop), left, side, arrowAt: clamp(middleX - left, ARROW_INSET, card.width - ARROW_INSET), fits };
  }
  const left = side === 'right' ? target.left + target.width + TARGET_GAP : target.left - TARGET_GAP - card.width;
  const top = clamp(middleY - card.height / 2, EDGE_MARGIN, highTop);
  return { top, left: clamp(left, EDGE_MARGIN, highLeft), side, arrowAt: clamp(middleY - top, ARROW_INSET, card.height - ARROW_INSET), fits };
}
