// The elements mounted since the last alignment, aligned together after the commit.
const pending = new Set<Element>();

function alignPending(): void {
  // Every animation is read before any is set: a set start time makes the next read style the page again.
  const animations = [...pending].flatMap((element) => element.getAnimations());
  pending.clear();
  for (const animation of animations) animation.startTime = 0;
}

/**
 * A ref for an element whose endless CSS animation (a pulse) should keep the document's phase, so
 * that every pulse of a page reaches its next iteration together. React listens for animation
 * events, and each iteration costs the page's thread a frame: forty pulses out of step kept it
 * drawing twenty frames a second.
 */
export function keepInStep(element: Element | null): void {
  // jsdom has no animations.
  if (!element?.getAnimations) return;
  // After the commit: an element drawn into a list's slot is in the document only by then.
  if (pending.size === 0) queueMicrotask(alignPending);
  pending.add(element);
}
