/**
 * A ref for an element whose endless CSS animation (a pulse) should keep the document's phase, so
 * that every pulse of a page reaches its next iteration together. React listens for animation
 * events, and each iteration costs the page's thread a frame: forty pulses out of step kept it
 * drawing twenty frames a second.
 */
export function keepInStep(element: Element | null): void {
  // After the commit: an element drawn into a list's slot is in the document only by then.
  // jsdom has no animations.
  if (element?.getAnimations) queueMicrotask(() => element.getAnimations().forEach((animation) => (animation.startTime = 0)));
}
