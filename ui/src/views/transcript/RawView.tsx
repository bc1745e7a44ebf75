import { useVirtualizer } from '@tanstack/react-virtual';
import { useRef } from 'react';
import { lineText, useLineIndex } from './rawLines';

const ROW_PX = 16;
const MAX_HEIGHT_PX = 800;

/** The text line for line, without wrapping, scrolling both ways; only the lines in view are drawn. */
export function RawView({ text }: { text: string }) {
  const { index, count } = useLineIndex(text);
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: 20,
    initialRect: { width: 0, height: MAX_HEIGHT_PX },
  });
  return (
    <div ref={scroller} data-testid="raw-view" className="max-h-[800px] overflow-auto rounded bg-base-200 p-2 font-mono text-xs">
      <div className="relative" style={{ height: virtualizer.getTotalSize(), minWidth: `${index.longest}ch` }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.index}
            data-testid="raw-line"
            className="absolute top-0 left-0 h-4 leading-4 whitespace-pre"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            {lineText(text, index, row.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
