import { memo } from 'react';
import { keepInStep } from '../../widgets/keepInStep';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { RatingControl, type Rating } from '../transcript/RatingControl';
import { GitFacts, LiveBadge, MetricsOnlyBadge, openableCard, openableCardFocus, ProcessingSquare, QualityFact, SyncSquare, syncAction } from './SessionCardParts';
import { formatCardDuration, formatDate, formatFileSize, formatTime, processingState, syncState } from './sessionFormats';
import type { SessionListItem } from '../../data/sessionList';

export interface SessionCardProps {
  session: SessionListItem;
  isSelected?: boolean;
  isActive?: boolean;
  isProcessing?: boolean;
  onSelect?: (sessionId: string) => void;
  onViewSession?: (sessionId: string) => void;
  onProcessSession?: (sessionId: string) => void;
  onRateSession?: (sessionId: string, rating: Rating) => void;
  onSyncSession?: (sessionId: string) => void;
  onShowSyncError?: (sessionId: string, reason: string) => void;
}

/** One compact row of a session list; drawn again only when its own props change. */
export const SessionCard = memo(function SessionCard({
  session,
  isSelected = false,
  isActive = false,
  isProcessing = false,
  onSelect,
  onViewSession,
  onProcessSession,
  onRateSession,
  onSyncSession,
  onShowSyncError,
}: SessionCardProps) {
  const busy = isProcessing || session.processingStatus === 'processing';
  const size = session.filePath ? formatFileSize(session.fileSize) : null;
  const frame = isSelected ? 'border-primary' : isActive ? 'border-2 border-success shadow-[0_0_12px] shadow-success/40' : 'border-base-300';
  return (
    <div
      role="article"
      data-testid="session-card"
      data-session-id={session.sessionId}
      className={`relative flex cursor-pointer flex-col gap-1 rounded-lg border bg-base-100 p-3 hover:bg-base-200/50 ${openableCardFocus} ${frame}`}
      {...openableCard(onViewSession && (() => onViewSession(session.sessionId)))}
    >
      {isActive && !isSelected && <span ref={keepInStep} className="absolute -right-1 -top-1 size-3 animate-pulse rounded-full bg-success" aria-hidden />}
      <div className="flex items-center gap-2">
        {onSelect && (
          <input
            type="checkbox"
            aria-label="Select session"
            checked={isSelected}
            onClick={(event) => event.stopPropagation()}
            onChange={() => onSelect(session.sessionId)}
          />
        )}
        <ProviderIcon providerId={session.provider} size={16} />
        {isActive && <LiveBadge />}
        <span className="min-w-0 truncate font-medium">{session.projectName}</span>
        <GitFacts session={session} />
        <span className="ml-auto flex shrink-0 items-center gap-1">
          <ProcessingSquare
            state={processingState(session)}
            busy={busy}
            live={false}
            onProcess={onProcessSession && (() => onProcessSession(session.sessionId))}
          />
          {onRateSession && (
            <RatingControl compact rating={session.assessmentRating} disabled={busy} onRate={(rating) => onRateSession(session.sessionId, rating)} />
          )}
          {(onSyncSession || onShowSyncError) && (
            <SyncSquare state={syncState(session)} live={false} onClick={syncAction(session, onSyncSession, onShowSyncError)} />
          )}
        </span>
      </div>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-xs opacity-80">
        <QualityFact score={session.aiModelQualityScore} />
        {size ? <span>Size: {size}</span> : <MetricsOnlyBadge />}
        <span>Duration: {formatCardDuration(session.durationMs)}</span>
        <span className="hidden lg:inline">
          {formatTime(session.sessionStartTime)} → {formatTime(session.sessionEndTime)}
        </span>
        <span>{formatDate(session.sessionStartTime)}</span>
      </div>
      {session.aiModelSummary && <p className="line-clamp-2 text-sm opacity-80">{session.aiModelSummary}</p>}
    </div>
  );
});
