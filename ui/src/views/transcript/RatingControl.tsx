import { MinusCircle, ThumbsDown, ThumbsUp } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';

export type Rating = 'thumbs_up' | 'meh' | 'thumbs_down';

const RATINGS: Record<Rating, { label: string; badge: string; square: string; icon: ReactNode }> = {
  thumbs_up: { label: 'Thumbs Up', badge: 'badge-success', square: 'bg-success/20 text-success', icon: <ThumbsUp size={14} /> },
  meh: { label: 'Meh / So-So', badge: 'badge-warning', square: 'bg-warning/20 text-warning', icon: <MinusCircle size={14} /> },
  thumbs_down: { label: 'Thumbs Down', badge: 'badge-error', square: 'bg-error/20 text-error', icon: <ThumbsDown size={14} /> },
};
const UNRATED = { label: 'Not Rated', badge: 'badge-ghost opacity-70', square: 'bg-base-200 text-base-content/40', icon: <ThumbsUp size={14} className="opacity-40" /> };
const PICK_ORDER: [Rating, string][] = [
  ['thumbs_down', 'hover:text-error'],
  ['meh', 'hover:text-warning'],
  ['thumbs_up', 'hover:text-success'],
];
const OUTSIDE_WATCH_DELAY_MS = 100;

const display = (rating?: string | null) => (rating && rating in RATINGS ? RATINGS[rating as Rating] : undefined);

export function RatingPicker({ open, onClose, onSelect, anchor }: {
  open: boolean;
  onClose: () => void;
  onSelect: (rating: Rating) => void;
  anchor: RefObject<HTMLElement | null>;
}) {
  const picker = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const key = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    const press = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!picker.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    document.addEventListener('keydown', key);
    // The click that opened the picker must not close it.
    const timer = setTimeout(() => document.addEventListener('mousedown', press), OUTSIDE_WATCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('keydown', key);
      document.removeEventListener('mousedown', press);
    };
  }, [open, onClose, anchor]);
  if (!open) return null;
  return (
    <div
      ref={picker}
      role="dialog"
      className="absolute bottom-full left-1/2 z-30 mb-2 flex -translate-x-1/2 gap-1 rounded-lg border border-base-300 bg-base-100 p-1 shadow-lg"
      onClick={(event) => event.stopPropagation()}
    >
      <span aria-hidden className="absolute top-full left-1/2 size-2.5 -translate-x-1/2 -translate-y-1/2 rotate-45 border-r border-b border-base-300 bg-base-100" />
      {PICK_ORDER.map(([rating, hover]) => (
        <button
          key={rating}
          type="button"
          title={RATINGS[rating].label}
          className={`btn btn-square btn-ghost btn-sm ${hover}`}
          onClick={() => {
            onSelect(rating);
            onClose();
          }}
        >
          {RATINGS[rating].icon}
        </button>
      ))}
    </div>
  );
}

export function RatingControl({ rating, onRate, disabled = false, compact = false }: {
  rating?: string | null;
  onRate?: (rating: Rating) => void;
  disabled?: boolean;
  compact?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const shown = display(rating) ?? UNRATED;
  const interactive = Boolean(onRate) && !disabled;
  const state = disabled ? 'cursor-not-allowed opacity-50' : interactive ? 'cursor-pointer' : '';
  return (
    <span className="relative inline-block">
      <button
        ref={anchor}
        type="button"
        title={interactive ? 'Click to rate' : shown.label}
        className={
          compact
            ? `flex h-7 w-7 items-center justify-center rounded md:h-6 md:w-6 ${shown.square} ${state} ${interactive ? 'hover:scale-110' : ''}`
            : `badge gap-1 ${shown.badge} ${state} ${interactive ? 'hover:opacity-80' : ''}`
        }
        onClick={(event) => {
          event.stopPropagation();
          event.preventDefault();
          if (interactive) setOpen(!open);
        }}
      >
        {shown.icon}
        {!compact && (display(rating) ? shown.label : 'Rate')}
      </button>
      <RatingPicker open={open} onClose={() => setOpen(false)} onSelect={(value) => onRate?.(value)} anchor={anchor} />
    </span>
  );
}
