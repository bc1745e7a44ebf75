import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { useNavigate } from 'react-router';
import { PAGE_LOADING_SELECTOR } from '../lib/pageLoading';
import { useOnboardingStore } from '../stores/tourStore';
import { placeTooltip, scrollForRoom, type Box, type Side, type Size } from './tooltipPlacement';
import { pageForMove, TOUR_STEPS } from './tourSteps';

const PADDING = 4;
const SCROLL_OFFSET = 100;
const ARROW_LENGTH = 8;
const ARROW_WIDTH = 12;
const PAGE_MOVE_MS = 300;
const SCROLL_RESTORE_MS = 100;

const scrollHolders = () => [document.body, document.documentElement, document.querySelector('main')];

function lockScrolling(): void {
  for (const element of scrollHolders()) if (element instanceof HTMLElement) element.style.overflow = 'hidden';
}

function restoreScrolling(): void {
  for (const element of scrollHolders()) if (element instanceof HTMLElement) element.style.overflow = '';
}

function findTarget(target: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-tour="${target}"]`);
}

// A page opened by a move may still be loading its script; its targets exist only once it has drawn.
function afterPageLoads(then: () => void): () => void {
  let frame = 0;
  const look = () => {
    if (document.querySelector(PAGE_LOADING_SELECTOR)) return false;
    observer.disconnect();
    frame = window.requestAnimationFrame(then);
    return true;
  };
  const observer = new MutationObserver(look);
  if (!look()) observer.observe(document.body, { childList: true, subtree: true });
  return () => {
    observer.disconnect();
    window.cancelAnimationFrame(frame);
  };
}

function scrollIntoView(element: HTMLElement): void {
  const main = document.querySelector('main');
  if (main?.contains(element)) {
    main.scrollTop += element.getBoundingClientRect().top - main.getBoundingClientRect().top - SCROLL_OFFSET;
  } else {
    window.scrollBy(0, element.getBoundingClientRect().top - SCROLL_OFFSET);
  }
}

// The layer under the highlighted target takes its clicks too; only those on the dimmed area close the tour.
function isInside({ clientX, clientY }: { clientX: number; clientY: number }, box: Box): boolean {
  return clientX >= box.left && clientX <= box.left + box.width && clientY >= box.top && clientY <= box.top + box.height;
}

function paddedBox(element: HTMLElement): Box {
  const rect = element.getBoundingClientRect();
  return { top: rect.top - PADDING, left: rect.left - PADDING, width: rect.width + 2 * PADDING, height: rect.height + 2 * PADDING };
}

// A triangle pointing from the card's edge at its target, in the card's colour.
function arrowStyle(side: Side, at: number): CSSProperties {
  const half = ARROW_WIDTH / 2;
  const fill = 'var(--color-base-300)';
  const clear = 'transparent';
  switch (side) {
    case 'bottom':
      return { bottom: '100%', left: at - half, borderWidth: `0 ${half}px ${ARROW_LENGTH}px`, borderColor: `${clear} ${clear} ${fill}` };
    case 'top':
      return { top: '100%', left: at - half, borderWidth: `${ARROW_LENGTH}px ${half}px 0`, borderColor: `${fill} ${clear} ${clear}` };
    case 'left':
      return { left: '100%', top: at - half, borderWidth: `${half}px 0 ${half}px ${ARROW_LENGTH}px`, borderColor: `${clear} ${clear} ${clear} ${fill}` };
    case 'right':
      return { right: '100%', top: at - half, borderWidth: `${half}px ${ARROW_LENGTH}px ${half}px 0`, borderColor: `${clear} ${fill} ${clear} ${clear}` };
  }
}

/** The card's size as drawn, measured after every render; null before the first. */
function useDrawnSize(element: RefObject<HTMLElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  // After every render on purpose: the card's text, and so its size, changes with each step. An
  // unchanged size keeps the state as it is, which ends the renders.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const drawn = element.current;
    if (!drawn) return;
    const { offsetWidth: width, offsetHeight: height } = drawn;
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setSize((known) => (known?.width === width && known.height === height ? known : { width, height }));
  });
  return size;
}

/** Where the current step's target stands, or null while it has none; follows resizing and scrolling. */
function useTargetBox(target: string | null, onMissing: () => void): Box | null | undefined {
  const [box, setBox] = useState<Box | null | undefined>(target ? undefined : null);
  // A new step forgets the last target's box before it is drawn.
  const [measured, setMeasured] = useState({ target, onMissing });
  if (measured.target !== target || measured.onMissing !== onMissing) {
    setMeasured({ target, onMissing });
    setBox(target ? undefined : null);
  }
  useLayoutEffect(() => {
    if (!target) return;
    let element: HTMLElement | null = null;
    const measure = () => element && setBox(paddedBox(element));
    // The target may still grow or shrink while its page fills in.
    const resizing = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    const cancel = afterPageLoads(() => {
      element = findTarget(target);
      if (!element) return onMissing();
      scrollIntoView(element);
      measure();
      resizing?.observe(element);
    });
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      cancel();
      resizing?.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [target, onMissing]);
  return box;
}

function useWindowSize(): Size {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize(read());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

/** The guided tour: dims the page around the step's target and walks through the steps. */
export function Tour() {
  const { isTourRunning, currentStepIndex, stopTour, completeTour, setStepIndex } = useOnboardingStore();
  const navigate = useNavigate();
  const step = isTourRunning ? TOUR_STEPS[currentStepIndex] : undefined;

  useEffect(() => {
    if (isTourRunning && !step) completeTour();
  }, [isTourRunning, step, completeTour]);

  useEffect(() => {
    if (!isTourRunning) {
      const timer = window.setTimeout(restoreScrolling, SCROLL_RESTORE_MS);
      return () => window.clearTimeout(timer);
    }
    lockScrolling();
  }, [isTourRunning]);

  const advancePastMissing = useCallback(() => {
    console.warn('Tour target not found, advancing step');
    setStepIndex(currentStepIndex + 1);
  }, [currentStepIndex, setStepIndex]);
  const box = useTargetBox(step?.target ?? null, advancePastMissing);
  const card = useRef<HTMLDivElement>(null);
  const cardSize = useDrawnSize(card);
  const windowSize = useWindowSize();

  // Scrolling comes back through the effect above, whose timer ends with the component.
  const finish = useCallback((end: () => void) => end(), []);

  useEffect(() => {
    if (!isTourRunning) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && finish(stopTour);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isTourRunning, finish, stopTour]);

  // Until the card has been measured it is laid out unseen; the measuring happens before paint.
  const place = step && box !== undefined && cardSize ? placeTooltip(box, step.placement, cardSize, windowSize) : null;
  // No side has room: the page scrolls, when it can, to make room at the step's side rather than
  // cover the target. The scroll measures the target again, and the card moves.
  const shortOfRoom = step && place && !place.fits && box && cardSize ? scrollForRoom(box, step.placement, cardSize, windowSize) : 0;
  useLayoutEffect(() => {
    const main = document.querySelector('main');
    if (shortOfRoom && main) main.scrollTop += shortOfRoom;
  }, [shortOfRoom]);

  if (!step || box === undefined) return null;

  const last = currentStepIndex === TOUR_STEPS.length - 1;
  const move = (direction: 'next' | 'back') => {
    const next = currentStepIndex + (direction === 'next' ? 1 : -1);
    const page = pageForMove(currentStepIndex, direction);
    if (!page) return setStepIndex(next);
    navigate(page);
    window.setTimeout(() => setStepIndex(next), PAGE_MOVE_MS);
  };
  const arrow = place?.side ? arrowStyle(place.side, place.arrowAt) : null;

  return (
    <div className="fixed inset-0 z-[10000]" data-testid="tour">
      <div
        className={`absolute inset-0 ${box ? '' : 'bg-black/50'}`}
        data-testid="tour-dimming"
        onClick={(event) => !(box && isInside(event, box)) && finish(stopTour)}
      />
      {box && (
        <div
          className="pointer-events-none absolute rounded-[0.5rem]"
          style={{ ...box, boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.5)' }}
        />
      )}
      <div
        role="dialog"
        aria-label={step.title}
        ref={card}
        className="absolute w-96 max-w-[calc(100vw-1rem)] rounded-lg bg-base-300 p-4 text-base-content shadow-xl"
        style={place ? { top: place.top, left: place.left } : { top: 0, left: 0, visibility: 'hidden' }}
      >
        {arrow && <span className="absolute size-0 border-solid" style={arrow} />}
        <h2 className="mb-2 text-lg font-semibold">{step.title}</h2>
        <div className="space-y-2 text-sm">{step.content}</div>
        <div className="mt-4 flex items-center gap-2">
          <button type="button" className="text-sm opacity-70 hover:opacity-100" onClick={() => finish(completeTour)}>
            Skip Tour
          </button>
          <div className="ml-auto flex gap-2">
            {currentStepIndex > 0 && (
              <button type="button" className="rounded px-3 py-1 text-sm hover:bg-base-200" onClick={() => move('back')}>
                Back
              </button>
            )}
            <button
              type="button"
              className="rounded bg-primary px-3 py-1 text-sm text-primary-content"
              onClick={() => (last ? finish(completeTour) : move('next'))}
            >
              {last ? 'Finish' : `Next (Step ${currentStepIndex + 1} of ${TOUR_STEPS.length})`}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
