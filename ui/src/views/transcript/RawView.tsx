import { useVirtualizer } from '@tanstack/react-virtual';
import { useLayoutEffect, useRef, useState } from 'react';
import { lineText, type RawText } from '../../transcript/rawText';

const ROW_PX = 16;
const MAX_HEIGHT_PX = 800;
// Lines of tens of kilobytes take the browser long to lay out: only the columns in view are drawn,
// in steps of this many characters so that scrolling sideways rarely draws again.
const COLUMN_STEP = 512;

interface Columns {
  from: number;
  to: number;
}

/** The characters to draw of each line: the ones in view, with a step's margin on either side. */
function columnsInView(scrollLeft: number, width: number, charPx: number): Columns {
  if (charPx <= 0) return { from: 0, to: Infinity };
  const first = Math.floor(scrollLeft / charPx / COLUMN_STEP) * COLUMN_STEP;
  const from = Math.max(0, first - COLUMN_STEP);
  const to = first + Math.ceil(width / charPx / COLUMN_STEP + 1) * COLUMN_STEP;
  return { from, to };
}

/** The text line for line, without wrapping, scrolling both ways; only what is in view is drawn. */
export function RawView({ raw }: { raw: RawText }) {
  const scroller = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [charPx, setCharPx] = useState(0);
  const [columns, setColumns] = useState<Columns>({ from: 0, to: 2 * COLUMN_STEP });
  // The page is built without the React compiler: nothing memoises the virtualizer's answers.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: raw.lines,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 20,
    initialRect: { width: 0, height: MAX_HEIGHT_PX },
  });
  const follow = () => {
    const view = scroller.current;
    if (!view) return;
    const next = columnsInView(view.scrollLeft, view.clientWidth, charPx);
    if (next.from !== columns.from || next.to !== columns.to) setColumns(next);
  };
  useLayoutEffect(() => {
    const measured = (probe.current?.getBoundingClientRect().width ?? 0) / 10;
    setCharPx(measured);
    const view = scroller.current;
    if (view) setColumns(columnsInView(view.scrollLeft, view.clientWidth, measured));
  }, []);
  return (
    <div ref={scroller} onScroll={follow} data-testid="raw-view" className="max-h-[800px] overflow-auto rounded bg-base-200 p-2 font-mono text-xs">
      <div className="relative" style={{ height: virtualizer.getTotalSize(), width: `${raw.longest}ch` }}>
        <span ref={probe} className="invisible absolute" aria-hidden>
          0000000000
        </span>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.index}
            data-testid="raw-line"
            className="absolute top-0 left-0 h-4 leading-4 whitespace-pre"
            style={{ transform: `translateY(${row.start}px)`, paddingLeft: `${columns.from}ch` }}
          >
            {lineText(raw, row.index, columns.from, columns.to)}
          </div>
        ))}
      </div>
    </div>
  );
}
