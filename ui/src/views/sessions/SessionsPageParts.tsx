import { Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import type { ProjectSummary } from '../../lib/native';
import { SHORT_LIST } from '../../providers/catalogue';
import { ConfirmDialog } from '../../widgets/ConfirmDialog';
import { DateFilterControl } from '../sessionList/DateFilterControl';
import type { SessionListItem } from '../../data/sessionList';
import { PAGE_SIZE, type SessionFilters } from './useSessionFilters';
import type { SessionProcessing } from './useSessionProcessing';

const PROVIDER_OPTIONS: [string, string][] = [['all', 'All Providers'], ...SHORT_LIST.map(({ id, shortName }): [string, string] => [id, shortName])];

const select = 'rounded border border-base-300 bg-base-100 px-2 py-1 text-sm';
const button = 'inline-flex items-center gap-1 rounded px-3 py-1.5 text-sm disabled:opacity-50';

export function SessionsHeading({ total, onRefresh }: { total: number; onRefresh: () => void }) {
  return (
    <div className="flex items-center gap-3">
      <div className="flex-1">
        <h1 className="text-2xl font-semibold">Sessions</h1>
        <p className="text-sm opacity-70" data-testid="sessions-count">
          {total} {total === 1 ? 'session' : 'sessions'} found
        </p>
      </div>
      <button type="button" className={`${button} border border-base-300`} onClick={onRefresh}>
        <RefreshCw className="size-4" aria-hidden /> Refresh
      </button>
    </div>
  );
}

export function SessionFilterBar({ filters, activeCount, projects }: { filters: SessionFilters; activeCount: number; projects: ProjectSummary[] }) {
  return (
    <div className="flex flex-wrap items-center gap-3 rounded-lg bg-base-100 p-3 shadow">
      <label className={`flex items-center gap-2 text-sm ${activeCount === 0 ? 'opacity-50' : ''}`}>
        <input type="checkbox" role="switch" className="switch" checked={filters.activeOnly} disabled={activeCount === 0} onChange={(event) => filters.setActiveOnly(event.target.checked)} />
        Active Only
      </label>
      <DateFilterControl value={filters.dateFilter} onChange={filters.setDateFilter} />
      <select aria-label="Provider filter" className={select} value={filters.providerFilter} onChange={(event) => filters.chooseProvider(event.target.value)}>
        {PROVIDER_OPTIONS.map(([id, name]) => (
          <option key={id} value={id}>
            {name}
          </option>
        ))}
      </select>
      <select aria-label="Project filter" className={select} value={filters.projectFilter} onChange={(event) => filters.chooseProject(event.target.value)}>
        <option value="all">All Projects</option>
        {projects.map((project) => (
          <option key={project.id} value={project.id}>
            {project.name}
          </option>
        ))}
      </select>
    </div>
  );
}

export function BulkControls({ processing, visible }: { processing: SessionProcessing; visible: SessionListItem[] }) {
  const { selected, setSelected, bulk } = processing;
  const allVisibleSelected = selected.size > 0 && selected.size === visible.length;
  return (
    <div className="flex items-center gap-3">
      {processing.selectionMode ? (
        <>
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              aria-label="Select All Visible"
              checked={allVisibleSelected}
              onChange={() => setSelected(allVisibleSelected ? new Set() : new Set(visible.map(({ sessionId }) => sessionId)))}
            />
            {selected.size > 0 ? `${selected.size} selected` : 'Select All Visible'}
          </label>
          <button type="button" className={`${button} bg-primary text-primary-content`} disabled={selected.size === 0 || bulk !== null} onClick={processing.processSelected}>
            {bulk ? (
              <>
                <Loader2 className="size-4 animate-spin" aria-hidden /> Processing ({bulk.current}/{bulk.total})
              </>
            ) : (
              `Process Selected (${selected.size})`
            )}
          </button>
          <button type="button" className={`${button} border border-base-300`} onClick={processing.cancelBulk}>
            Cancel
          </button>
        </>
      ) : (
        <>
          <button type="button" className={`${button} border border-base-300`} onClick={processing.startSelecting}>
            Select
          </button>
          <button type="button" className={`${button} bg-primary text-primary-content`} onClick={processing.processAll}>
            Process All
          </button>
        </>
      )}
    </div>
  );
}

export function ConfirmProcessingDialog({ processing, candidates }: { processing: SessionProcessing; candidates: SessionListItem[] }) {
  const core = processing.mode === 'core';
  return (
    <ConfirmDialog
      isOpen
      variant="info"
      title={core ? 'Process Sessions (Core Metrics)' : 'Process Sessions (Full Processing)'}
      message={
        core
          ? `Process ${candidates.length} session(s) with core metrics only? This may take a few minutes.`
          : `Process ${candidates.length} session(s) with full processing${processing.withAi ? ' (including AI)' : ''}? This may take a few minutes.`
      }
      confirmText="Process"
      cancelText="Cancel"
      onConfirm={() => processing.confirmRun(candidates)}
      onCancel={processing.cancelRun}
    />
  );
}

export function NoSessions() {
  return (
    <div className="rounded-lg bg-base-100 p-8 text-center shadow">
      <p className="font-medium">No sessions found</p>
      <p className="text-sm opacity-70">Sessions will appear here as they're detected by the file watchers</p>
    </div>
  );
}

const DRAW_STEP = 10;

/**
 * Follows the count of cards to show, ten cards a frame from the first: drawing a page of 50 cards
 * at once (their elements, styles, layout and paint) held the page for a tenth of a second and
 * more, on every visit and while scrolling. Ten fill the window.
 */
export function useDrawnCount(target: number): number {
  const [drawn, setDrawn] = useState(0);
  const now = Math.max(Math.min(drawn, target), Math.min(target, DRAW_STEP));
  if (now >= target && drawn !== now) setDrawn(now);
  useEffect(() => {
    if (now >= target) return;
    const frame = requestAnimationFrame(() => setDrawn(Math.min(now + DRAW_STEP, target)));
    return () => cancelAnimationFrame(frame);
  }, [now, target]);
  return now;
}

/**
 * Shows 50 more once a tenth of the row below the list is in view, unless cards are still being
 * drawn or read. Its spinner turns only while the row is in view: an endless animation keeps the
 * page drawing every frame, seen or not.
 */
export function LoadMore({ visible, total, waiting, onMore }: { visible: number; total: number; waiting: boolean; onMore: () => void }) {
  const row = useRef<HTMLDivElement>(null);
  const more = useEffectEvent(onMore);
  const remaining = visible < total;
  const [shownPart, setShownPart] = useState(0);
  useEffect(() => {
    const element = row.current;
    if (!element || !remaining) return;
    const observer = new IntersectionObserver((entries) => setShownPart(entries.at(-1)?.intersectionRatio ?? 0), { threshold: [0, 0.1] });
    observer.observe(element);
    return () => {
      observer.disconnect();
      setShownPart(0);
    };
  }, [remaining]);
  useEffect(() => {
    if (remaining && !waiting && shownPart >= 0.1) more();
  }, [remaining, waiting, shownPart, visible]);
  if (remaining)
    return (
      <div ref={row} className="flex items-center justify-center gap-2 p-4 text-sm opacity-70" data-testid="load-more">
        <Loader2 className={`size-4 ${shownPart > 0 ? 'animate-spin' : ''}`} aria-hidden /> Loading more... ({visible} of {total})
      </div>
    );
  return total > PAGE_SIZE ? (
    <p className="p-4 text-center text-sm opacity-70" data-testid="all-loaded">
      All {total} sessions loaded
    </p>
  ) : null;
}
