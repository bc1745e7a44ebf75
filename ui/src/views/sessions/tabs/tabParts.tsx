// Pieces the Changes, Context and Claude tabs share.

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
