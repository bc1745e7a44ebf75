import { useEffect, useMemo, useRef, useState, type MouseEvent, type WheelEvent } from 'react';
import {
  ComposedChart,
  DefaultTooltipContent,
  Line,
  ReferenceLine,
  ResponsiveContainer,
  Tooltip,
  useXAxisInverseDataSnapScale,
  useXAxisScale,
  useYAxisScale,
  XAxis,
  YAxis,
  type TooltipContentProps,
} from 'recharts';
import type { DisplayItem } from '../../transcript/displayProcessors';
import { axisTicks, CONTEXT_WINDOW, gaugeColor, gaugeFill, slotWindow, stackedBarPaths, tickLabel, tokenPoints, type TokenPoint } from './tokenChart';

const INPUT = '#0891b2';
const OUTPUT = '#a855f7';
const CACHED = '#f59e0b';
// Recharts' default gap between bar slots: a tenth of the slot on either side.
const SLOT_GAP = 0.1;
const AXIS_WIDTH = 40;

/** A sideways wheel (or Shift and the wheel) over the chart moves its scroll bar. */
function scrollSideways(scroller: HTMLDivElement | null, event: WheelEvent<HTMLDivElement>) {
  const delta = event.deltaX || (event.shiftKey ? event.deltaY : 0);
  if (scroller && delta) scroller.scrollLeft += delta;
}

/** The width in pixels of the element given to `ref`, 0 until it was laid out. */
function useWidth() {
  const [element, ref] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setWidth(Math.floor(entry.contentRect.width)));
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return { ref, width };
}

/**
 * The stacked input and output bars as one path per series: a long session has thousands of bars,
 * and one element each made the chart the slowest part of the page.
 */
function TokenBars({ points, onMessageClick }: { points: TokenPoint[]; onMessageClick?: (id: string) => void }) {
  const x = useXAxisScale();
  const y = useYAxisScale('left');
  const slotAt = useXAxisInverseDataSnapScale();
  const paths = useMemo(() => {
    if (!x || !y) return undefined;
    const slot = (index: number) => {
      const start = x(index, { position: 'start' }) ?? 0;
      const width = (x(index, { position: 'end' }) ?? start) - start;
      return [start + width * SLOT_GAP, start + width * (1 - SLOT_GAP)] as const;
    };
    return stackedBarPaths(points, slot, (value) => y(value) ?? 0);
  }, [points, x, y]);
  if (!paths) return null;
  const click = (event: MouseEvent<SVGGElement>) => {
    const chart = event.currentTarget.ownerSVGElement?.getBoundingClientRect();
    if (!chart || !slotAt) return;
    const index = slotAt(event.clientX - chart.left);
    const point = points.find((p) => p.index === index);
    if (point) onMessageClick?.(point.messageId);
  };
  return (
    <g className="cursor-pointer" data-testid="token-bars" onClick={click}>
      <path d={paths.input} fill={INPUT} />
      <path d={paths.output} fill={OUTPUT} />
    </g>
  );
}

function TokenTooltip({ active, label, byIndex }: Pick<TooltipContentProps, 'active' | 'label'> & { byIndex: Map<number, TokenPoint> }) {
  const point = active ? byIndex.get(Number(label)) : undefined;
  if (!point) return null;
  const rows = [
    { name: 'Input', value: point.input, color: INPUT },
    { name: 'Output', value: point.output, color: OUTPUT },
    ...(point.cacheRead > 0 ? [{ name: 'Cached Context', value: point.cacheRead, color: CACHED }] : []),
  ];
  return (
    <DefaultTooltipContent
      label={`Message ${point.index + 1}`}
      payload={rows.map((row) => ({ ...row, dataKey: row.name, graphicalItemId: row.name }))}
      separator=" "
      formatter={(value, name) => [Number(value).toLocaleString(), `${String(name)}:`]}
    />
  );
}

export function TokenUsageChart({ items, onMessageClick }: { items: DisplayItem[]; onMessageClick?: (id: string) => void }) {
  const { points, current } = useMemo(() => tokenPoints(items), [items]);
  const { ref, width } = useWidth();
  const [scrollLeft, setScrollLeft] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const maxCached = points.reduce((max, p) => Math.max(max, p.cacheRead), 0);
  // Every point keeps a slot of its own: a chart too narrow for them all scrolls sideways, and draws
  // only the slots in view (the chart library lays out every point it is given, thousands slowly).
  const axesWidth = AXIS_WIDTH * (maxCached > 0 ? 2 : 1);
  const view = slotWindow(points.length, width - axesWidth, scrollLeft);
  const shown = useMemo(() => points.slice(view.first, view.first + view.shown), [points, view.first, view.shown]);
  const byIndex = useMemo(() => new Map(points.map((p) => [p.index, p])), [points]);
  const maxTotal = points.reduce((max, p) => Math.max(max, p.total), 0);
  if (maxTotal === 0) return null;
  const leftTicks = axisTicks(maxTotal);
  const rightTicks = maxCached > 0 ? axisTicks(maxCached) : [0];
  const fill = gaugeFill(current);
  const color = gaugeColor(current);
  return (
    <section className="mb-3 rounded-lg bg-base-100 p-3 shadow-sm" data-testid="token-chart">
      <h3 className="font-semibold">Token Usage</h3>
      <p className="text-xs opacity-70">Per-message tokens and cumulative cache context</p>
      <div className="hidden items-end gap-3 md:flex">
        <div className="min-w-0 flex-1">
          <div ref={ref} onWheel={(event) => scrollSideways(scroller.current, event)}>
            <ResponsiveContainer width="100%" height={120}>
              <ComposedChart data={shown}>
                <XAxis dataKey="index" scale="band" hide />
                <YAxis yAxisId="left" ticks={leftTicks} domain={[0, leftTicks.at(-1)!]} tickFormatter={tickLabel} width={AXIS_WIDTH} fontSize={10} />
                {maxCached > 0 && (
                  <YAxis yAxisId="right" orientation="right" ticks={rightTicks} domain={[0, rightTicks.at(-1)!]} tickFormatter={tickLabel} stroke={CACHED} width={AXIS_WIDTH} fontSize={10} />
                )}
                <Tooltip content={({ active, label }) => <TokenTooltip active={active} label={label} byIndex={byIndex} />} />
                {/* Gives the left axis its scale: the bars below are drawn outside the chart's own series. */}
                <Line yAxisId="left" dataKey="total" stroke="none" dot={false} activeDot={false} legendType="none" tooltipType="none" isAnimationActive={false} />
                <TokenBars points={shown} onMessageClick={onMessageClick} />
                {maxCached > 0 && (
                  <Line yAxisId="right" type="monotone" dataKey="cacheRead" name="Cached Context" stroke={CACHED} dot={false} isAnimationActive={false} />
                )}
                {maxCached > 150000 && <ReferenceLine yAxisId="right" y={CONTEXT_WINDOW} stroke={CACHED} strokeDasharray="4 4" label="200k" ifOverflow="hidden" />}
              </ComposedChart>
            </ResponsiveContainer>
          </div>
          {/* A scroll bar of its own below the chart: a scrolling box around it would cut off its tooltip. */}
          {view.shown < points.length && (
            <div ref={scroller} className="overflow-x-auto" data-testid="token-chart-scroller" onScroll={(event) => setScrollLeft(event.currentTarget.scrollLeft)}>
              <div className="h-2" style={{ width: view.scrollWidth + axesWidth }} />
            </div>
          )}
          <div className="flex gap-3 text-xs">
            <span style={{ color: INPUT }}>■ Input</span>
            <span style={{ color: OUTPUT }}>■ Output</span>
            {maxCached > 0 && <span style={{ color: CACHED }}>■ Cached Context</span>}
          </div>
        </div>
        {current > 0 && (
          <div className="flex w-14 flex-col items-center gap-1 text-center text-xs" data-testid="context-gauge" title={`Cached Context: ${(current / 1000).toFixed(0)}k / 200k (${fill.toFixed(0)}%)`}>
            <span className="leading-tight opacity-70">Cached Context</span>
            <div className="relative h-[120px] w-3 overflow-hidden rounded bg-base-200">
              <div className="absolute bottom-0 w-full" style={{ height: `${fill}%`, background: color }} />
              <div className="absolute bottom-1/2 w-full border-t border-base-content/20" />
              <div className="absolute bottom-3/4 w-full border-t border-base-content/20" />
            </div>
            <span style={{ color }}>{(current / 1000).toFixed(0)}k</span>
          </div>
        )}
      </div>
      {current > 0 && (
        <div className="mt-2 text-xs md:hidden">
          <div className="flex justify-between">
            <span>Cached Context</span>
            <span style={{ color }}>{`${(current / 1000).toFixed(0)}k / 200k (${fill.toFixed(0)}%)`}</span>
          </div>
          <div className="relative h-2 overflow-hidden rounded bg-base-200">
            <div className="h-2" style={{ width: `${fill}%`, background: color }} />
            <div className="absolute inset-y-0 left-1/2 border-l border-base-content/20" data-testid="context-mark" />
            <div className="absolute inset-y-0 left-3/4 border-l border-base-content/20" data-testid="context-mark" />
          </div>
          {/* Each label under the place it names: 100k and 150k at the half and three quarters marks. */}
          <div className="relative h-4 opacity-60" data-testid="context-labels">
            <span className="absolute left-0">0k</span>
            <span className="absolute left-1/2 -translate-x-1/2">100k</span>
            <span className="absolute left-3/4 -translate-x-1/2">150k</span>
            <span className="absolute right-0">200k</span>
          </div>
        </div>
      )}
    </section>
  );
}
