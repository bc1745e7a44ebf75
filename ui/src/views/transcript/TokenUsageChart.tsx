import { useMemo } from 'react';
import { Bar, ComposedChart, Line, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { DisplayItem } from './displayProcessors';
import { axisTicks, CONTEXT_WINDOW, gaugeColor, gaugeFill, tickLabel, tokenPoints } from './tokenChart';

const INPUT = '#0891b2';
const OUTPUT = '#a855f7';
const CACHED = '#f59e0b';

export function TokenUsageChart({ items, onMessageClick }: { items: DisplayItem[]; onMessageClick?: (id: string) => void }) {
  const { points, current } = useMemo(() => tokenPoints(items), [items]);
  const maxTotal = Math.max(0, ...points.map((p) => p.total));
  const maxCached = Math.max(0, ...points.map((p) => p.cacheRead));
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
          <ResponsiveContainer width="100%" height={120}>
            <ComposedChart data={points}>
              <XAxis dataKey="index" hide />
              <YAxis yAxisId="left" ticks={leftTicks} domain={[0, leftTicks.at(-1)!]} tickFormatter={tickLabel} width={40} fontSize={10} />
              {maxCached > 0 && (
                <YAxis yAxisId="right" orientation="right" ticks={rightTicks} domain={[0, rightTicks.at(-1)!]} tickFormatter={tickLabel} stroke={CACHED} width={40} fontSize={10} />
              )}
              <Tooltip
                labelFormatter={(index) => `Message ${Number(index) + 1}`}
                formatter={(value, name) => [Number(value).toLocaleString(), `${String(name)}:`]}
              />
              <Bar yAxisId="left" dataKey="input" name="Input" stackId="t" fill={INPUT} isAnimationActive={false} onClick={(p) => onMessageClick?.((p as unknown as { messageId: string }).messageId)} />
              <Bar yAxisId="left" dataKey="output" name="Output" stackId="t" fill={OUTPUT} isAnimationActive={false} onClick={(p) => onMessageClick?.((p as unknown as { messageId: string }).messageId)} />
              {maxCached > 0 && (
                <Line yAxisId="right" type="monotone" dataKey="cacheRead" name="Cached Context" stroke={CACHED} dot={false} isAnimationActive={false} />
              )}
              {maxCached > 150000 && <ReferenceLine yAxisId="right" y={CONTEXT_WINDOW} stroke={CACHED} strokeDasharray="4 4" label="200k" ifOverflow="hidden" />}
            </ComposedChart>
          </ResponsiveContainer>
          <div className="flex gap-3 text-xs">
            <span style={{ color: INPUT }}>■ Input</span>
            <span style={{ color: OUTPUT }}>■ Output</span>
            {maxCached > 0 && <span style={{ color: CACHED }}>■ Cached Context</span>}
          </div>
        </div>
        {current > 0 && (
          <div className="flex flex-col items-center text-xs" data-testid="context-gauge">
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
          <div className="relative h-2 rounded bg-base-200">
            <div className="h-2 rounded" style={{ width: `${fill}%`, background: color }} />
          </div>
          <div className="flex justify-between opacity-60">
            <span>0k</span>
            <span>100k</span>
            <span>150k</span>
            <span>200k</span>
          </div>
        </div>
      )}
    </section>
  );
}
