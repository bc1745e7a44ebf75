import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowDown, ArrowUp, Loader2 } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useEventBursts } from '../../lib/bursts';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { MessageCard, ToolPairRow } from '../transcript/MessageViews';
import { RatingControl, type Rating } from '../transcript/RatingControl';
import { useSessionContent } from '../transcript/sessionContent';
import { latestMessage } from '../transcript/transcriptFilter';
import { fetchGitDiffStats } from './gitDiffStats';
import { GitFacts, LiveBadge, openableCard, openableCardFocus, ProcessingSquare, QualityFact, SyncSquare, syncAction } from '../sessionList/SessionCardParts';
import { formatDate, formatFileSize, formatLiveDuration, formatTime, processingState, syncState } from '../sessionList/sessionFormats';
import type { SessionListItem } from '../../data/sessionList';
import { queryKeys } from '../../data/queryKeys';

const GIT_POLL_MS = 5000;

const CONTROLS = 'button, a, input, select, textarea, summary, [role="button"]';

/**
 * The latest message opens the session like the rest of the card, except where its own controls
 * (the Markdown toggle, links) or Shift+Click take the click.
 */
function keepControlClicks(event: MouseEvent<HTMLElement>) {
  const control = (event.target as Element).closest(CONTROLS);
  if (event.shiftKey || (control && event.currentTarget.contains(control))) event.stopPropagation();
}

export interface ActiveSessionCardProps {
  session: SessionListItem;
  isActive?: boolean;
  isProcessing?: boolean;
  onViewSession?: () => void;
  onProcessSession?: () => void;
  onRateSession?: (rating: Rating) => void;
  onSyncSession?: (sessionId: string) => void;
  onShowSyncError?: (sessionId: string, reason: string) => void;
}

/** The larger card of a live session: its latest message and its running git counts. */
export function ActiveSessionCard({
  session,
  isActive = false,
  isProcessing = false,
  onViewSession,
  onProcessSession,
  onRateSession,
  onSyncSession,
  onShowSyncError,
}: ActiveSessionCardProps) {
  const { sessionId, provider, filePath, cwd, firstCommitHash, latestCommitHash } = session;
  const queryClient = useQueryClient();
  const content = useSessionContent(sessionId, provider, filePath);
  const git = useQuery({
    queryKey: ['active-session-git-diff-stats', sessionId],
    enabled: Boolean(cwd && firstCommitHash && isActive),
    refetchInterval: GIT_POLL_MS,
    queryFn: () => fetchGitDiffStats(cwd ?? '', firstCommitHash ?? '', latestCommitHash, true),
  });

  // A live session's transcript is read again once for a burst of its updates.
  useEventBursts(['session-updated'], (updated) => {
    if (!updated.includes(sessionId)) return;
    return Promise.all([
      queryClient.invalidateQueries({ queryKey: queryKeys.sessionContent(sessionId, provider, filePath) }),
      queryClient.invalidateQueries({ queryKey: ['active-session-git-diff-stats', sessionId] }),
    ]);
  });

  const busy = isProcessing || session.processingStatus === 'processing';
  const size = filePath ? formatFileSize(session.fileSize) : null;
  const latest = content.timeline && latestMessage(content.timeline.items);
  const counts = git.data;
  return (
    <div
      role="article"
      data-testid="active-session-card"
      data-session-id={sessionId}
      className={`flex cursor-pointer flex-col gap-3 rounded-lg border-2 border-success bg-base-100 p-4 shadow ${openableCardFocus}`}
      {...openableCard(onViewSession)}
    >
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <ProviderIcon providerId={provider} size={20} />
            <span className="truncate text-lg font-semibold">{session.projectName}</span>
            <GitFacts session={session} />
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-x-3 text-xs opacity-80">
            <QualityFact score={session.aiModelQualityScore} />
            {size && <span>Size: {size}</span>}
            <span>Duration: {formatLiveDuration(session.durationMs)}</span>
            <span className="hidden lg:inline">
              {formatTime(session.sessionStartTime)} → {formatTime(session.sessionEndTime)}
            </span>
            <span>{formatDate(session.sessionStartTime)}</span>
            {counts && (counts.additions > 0 || counts.deletions > 0) && (
              <span className="flex items-center gap-2" data-testid="live-git-counts">
                <span className="flex items-center text-success">
                  <ArrowUp className="size-3" aria-hidden />
                  {counts.additions}
                </span>
                <span className="flex items-center text-error">
                  <ArrowDown className="size-3" aria-hidden />
                  {counts.deletions}
                </span>
              </span>
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {isActive && <LiveBadge pulsing />}
          <ProcessingSquare state={processingState(session)} busy={busy} live onProcess={onProcessSession} />
          {onRateSession && <RatingControl compact rating={session.assessmentRating} disabled={busy} onRate={onRateSession} />}
          {(onSyncSession || onShowSyncError) && <SyncSquare state={syncState(session)} live onClick={syncAction(session, onSyncSession, onShowSyncError)} />}
        </div>
      </div>
      {session.aiModelSummary && <p className="text-sm opacity-80">{session.aiModelSummary}</p>}
      <div onClick={keepControlClicks}>
        <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold">
          Latest Activity
          {content.loading && <Loader2 className="size-3 animate-spin" aria-label="Loading transcript" />}
        </h3>
        {latest ? (
          latest.displayType === 'group' ? <ToolPairRow group={latest} /> : <MessageCard item={latest} />
        ) : (
          !content.loading && <p className="text-sm opacity-60">No messages yet</p>
        )}
      </div>
    </div>
  );
}
