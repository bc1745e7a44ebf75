import { useLayoutEffect, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface ListedItem {
  key: string;
  content: ReactNode;
}

// Where the browser has it, `moveBefore` moves an element without restarting its animations or
// taking its focus; a new element is inserted.
type MovingParent = Element & { moveBefore?: (node: Node, child: Node | null) => void };

/**
 * The positions in `sequence` of its longest strictly increasing run (negative entries never
 * belong to it), in order.
 */
export function longestIncreasingRun(sequence: readonly number[]): number[] {
  // ends[k]: the position of the smallest last entry of a run of length k + 1 seen so far.
  const ends: number[] = [];
  const previous = new Array<number>(sequence.length).fill(-1);
  sequence.forEach((value, at) => {
    if (value < 0) return;
    let low = 0;
    let high = ends.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (sequence[ends[middle]] < value) low = middle + 1;
      else high = middle;
    }
    if (low > 0) previous[at] = ends[low - 1];
    ends[low] = at;
  });
  const run: number[] = [];
  for (let at = ends.at(-1) ?? -1; at >= 0; at = previous[at]) run.push(at);
  return run.reverse();
}

/** Makes `wanted` the children of `parent` in that order, moving only those outside the longest run already in order. */
export function placeInOrder(parent: MovingParent, wanted: readonly Element[]): void {
  const position = new Map(Array.from(parent.children, (child, at) => [child, at]));
  const kept = new Set(longestIncreasingRun(wanted.map((element) => position.get(element) ?? -1)).map((at) => wanted[at]));
  let next: Element | null = null;
  for (let at = wanted.length - 1; at >= 0; at -= 1) {
    const element = wanted[at];
    if (!kept.has(element)) {
      if (parent.moveBefore && element.parentNode === parent) parent.moveBefore(element, next);
      else parent.insertBefore(element, next);
    }
    next = element;
  }
}

/**
 * A list of keyed items drawn in the order given. React places a re-sorted list by moving every
 * item that another passes on its way to the front, and a moved element restarts its CSS
 * animations: a list re-sorted by activity every second, its live badges pulsing, kept the page
 * drawing. Here each item is drawn into a slot of its own, and only the fewest slots are moved.
 */
export function ReorderedList({ items, ...attributes }: { items: readonly ListedItem[] } & HTMLAttributes<HTMLDivElement>) {
  const list = useRef<HTMLDivElement>(null);
  // The list's own elements, one per item, kept for as long as the item is listed.
  const [slots] = useState(() => new Map<string, HTMLDivElement>());
  const slotOf = (key: string) => {
    let slot = slots.get(key);
    if (!slot) {
      slot = document.createElement('div');
      slots.set(key, slot);
    }
    return slot;
  };

  useLayoutEffect(() => {
    const parent = list.current;
    if (!parent) return;
    const keys = new Set(items.map((item) => item.key));
    for (const [key, slot] of slots) {
      if (keys.has(key)) continue;
      slot.remove();
      slots.delete(key);
    }
    placeInOrder(parent, items.map((item) => slotOf(item.key)));
  });

  return (
    <div ref={list} {...attributes}>
      {items.map((item) => createPortal(item.content, slotOf(item.key), item.key))}
    </div>
  );
}
