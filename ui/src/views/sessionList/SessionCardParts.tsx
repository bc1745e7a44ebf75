// The pieces that both session cards draw: commit range, branch, quality, and the processing and
// sync squares, whose clicks never reach the card.
import { AlertTriangle, BarChart3, CloudUpload, Loader2, Sparkles, XCircle } from 'lucide-react';
import type { KeyboardEvent, MouseEvent, ReactNode } from 'react';
import { keepInStep } from '../../widgets/keepInStep';
import {
  commitRange,
  PROCESSING_LABELS,
  processingClickable,
  scoreColor,
  SYNC_LABELS,
  type ProcessingState,
  type SyncState,
} from './sessionFormats';
import type { SessionListItem } from '../../data/sessionList';

/** The focus ring of a card that opens from the keyboard. */
export const openableCardFocus = 'focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-primary';

/** A card opens on a click, and on Enter once Tab has reached it; Enter on a control inside stays the control's. */
export function openableCard(open: (() => void) | undefined) {
  if (!open) return {};
  return {
    tabIndex: 0,
    onClick: open,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.key !== 'Enter' || event.target !== event.currentTarget) return;
      event.preventDefault();
      open();
    },
  };
}

const square = 'flex h-7 w-7 items-center justify-center rounded border border-base-300 bg-base-100 md:h-6 md:w-6';

const PROCESSING_ICONS: Record<ProcessingState, ReactNode> = {
  'no-transcript': <BarChart3 className="size-4 text-success" aria-hidden />,
  pending: <Sparkles className="size-4 opacity-50" aria-hidden />,
  processing: <Loader2 className="size-4 animate-spin" aria-hidden />,
  completed: <Sparkles className="size-4 text-success" aria-hidden />,
  failed: <XCircle className="size-4 text-error" aria-hidden />,
};

const SYNC_ICONS: Record<SyncState, ReactNode> = {
  failed: <AlertTriangle className="size-4 text-error" aria-hidden />,
  synced: <CloudUpload className="size-4 text-success" aria-hidden />,
  unsynced: <CloudUpload className="size-4 opacity-50" aria-hidden />,
};

const swallow = (event: MouseEvent) => event.stopPropagation();

export function ProcessingSquare({ state, busy, live, onProcess }: { state: ProcessingState; busy: boolean; live: boolean; onProcess?: () => void }) {
  const label = PROCESSING_LABELS[state][live ? 'live' : 'card'];
  const clickable = processingClickable(state, live) && !busy && Boolean(onProcess);
  return (
    <button
      type="button"
      title={busy ? 'Processing...' : label}
      aria-label={busy ? 'Processing...' : label}
      data-testid="processing-square"
      disabled={!clickable}
      className={`${square} ${clickable ? 'cursor-pointer hover:bg-base-200' : 'cursor-default'}`}
      onClick={(event) => {
        swallow(event);
        if (clickable) onProcess?.();
      }}
    >
      {busy ? PROCESSING_ICONS.processing : PROCESSING_ICONS[state]}
    </button>
  );
}

export function SyncSquare({ state, live, onClick }: { state: SyncState; live: boolean; onClick?: () => void }) {
  const label = SYNC_LABELS[state][live ? 'live' : 'card'];
  const clickable = state !== 'synced' && Boolean(onClick);
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      data-testid="sync-square"
      disabled={!clickable}
      className={`${square} ${clickable ? 'cursor-pointer hover:bg-base-200' : 'cursor-default'}`}
      onClick={(event) => {
        swallow(event);
        if (clickable) onClick?.();
      }}
    >
      {SYNC_ICONS[state]}
    </button>
  );
}

/** The sync square's action: show the failure when there is one, else queue an unsynced session. */
export function syncAction(
  session: Pick<SessionListItem, 'sessionId' | 'syncFailedReason' | 'syncedToServer'>,
  onSyncSession?: (sessionId: string) => void,
  onShowSyncError?: (sessionId: string, reason: string) => void,
): (() => void) | undefined {
  const reason = session.syncFailedReason;
  if (reason) return onShowSyncError && (() => onShowSyncError(session.sessionId, reason));
  if (session.syncedToServer) return undefined;
  return onSyncSession && (() => onSyncSession(session.sessionId));
}

export function GitFacts({ session }: { session: Pick<SessionListItem, 'gitBranch' | 'firstCommitHash' | 'latestCommitHash'> }) {
  const range = commitRange(session.firstCommitHash, session.latestCommitHash);
  return (
    <>
      {session.gitBranch && (
        <span title="Git branch" className="rounded bg-base-200 px-1.5 py-0.5 font-mono text-xs">
          {session.gitBranch}
        </span>
      )}
      {range && (
        <span title={range.title} className="font-mono text-xs opacity-70">
          {range.text}
        </span>
      )}
    </>
  );
}

export function QualityFact({ score }: { score: number | null }) {
  if (score === null) return null;
  return (
    <span>
      Quality: <span className={`font-semibold ${scoreColor(score)}`}>{score}%</span>
    </span>
  );
}

export const MetricsOnlyBadge = () => <span className="rounded bg-base-200 px-1.5 py-0.5 text-xs">Metrics Only</span>;

export function LiveBadge({ pulsing = false }: { pulsing?: boolean }) {
  return (
    <span ref={pulsing ? keepInStep : undefined} className={`rounded-full bg-success px-2 py-0.5 text-xs font-bold text-success-content ${pulsing ? 'animate-pulse' : ''}`}>
      LIVE
    </span>
  );
}
