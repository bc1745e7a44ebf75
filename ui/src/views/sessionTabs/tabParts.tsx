// Pieces the Changes, Context and Claude tabs share.
import { Info } from 'lucide-react';
import type { ReactNode } from 'react';
import { errorMessage } from '../../lib/errorMessage';

export const badgeClass = 'inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs font-medium';
export const buttonClass =
  'inline-flex items-center gap-1 rounded border border-base-300 px-2 py-1 text-xs hover:bg-base-200 disabled:opacity-50';

export function ExpandButtons({ onExpand, onCollapse }: { onExpand: () => void; onCollapse: () => void }) {
  return (
    <>
      <button type="button" className={buttonClass} onClick={onExpand}>
        Expand All
      </button>
      <button type="button" className={buttonClass} onClick={onCollapse}>
        Collapse All
      </button>
    </>
  );
}

/** A row of buttons of which one is on, such as "Split" / "Unified". */
export function Switch<T extends string>({ options, value, onChange, label }: {
  options: readonly (readonly [T, string])[];
  value: T;
  onChange: (value: T) => void;
  label: string;
}) {
  return (
    <div className="inline-flex overflow-hidden rounded border border-base-300" role="group" aria-label={label}>
      {options.map(([option, text]) => (
        <button
          key={option}
          type="button"
          aria-pressed={value === option}
          className={`px-2 py-1 text-xs ${value === option ? 'bg-primary text-primary-content' : 'hover:bg-base-200'}`}
          onClick={() => onChange(option)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function FailureBox({ title, error }: { title: string; error: unknown }) {
  return (
    <div className="rounded-lg border border-error bg-error/10 p-3 text-sm" role="alert">
      <p className="font-semibold">{title}</p>
      <p>{errorMessage(error)}</p>
    </div>
  );
}

export function InfoBox({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="flex gap-2 rounded-lg border border-info bg-info/10 p-3 text-sm" role="note">
      <Info size={18} className="shrink-0 text-info" />
      <div>
        <p className="font-semibold">{title}</p>
        <p>{children}</p>
      </div>
    </div>
  );
}
