// How the session lists write sizes, durations, times, commit ranges and the processing and sync
// states of a session.

import type { SessionListItem } from '../../data/sessionList';

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatFileSize(size: number | null | undefined): string | null {
  if (size === null || size === undefined) return null;
  if (size === 0) return '0 B';
  const unit = Math.min(Math.floor(Math.log(size) / Math.log(1024)), SIZE_UNITS.length - 1);
  const value = Math.round((size / 1024 ** unit) * 10) / 10;
  return `${value} ${SIZE_UNITS[unit]}`;
}

function clock(ms: number) {
  const seconds = Math.floor(ms / 1000);
  const minutes = Math.floor(seconds / 60);
  return { seconds, minutes, hours: Math.floor(minutes / 60) };
}

export function formatCardDuration(ms: number | null | undefined): string {
  if (!ms) return 'N/A';
  const { seconds, minutes, hours } = clock(ms);
  if (hours > 0) return `${hours}h ${minutes % 60}m`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

export function formatLiveDuration(ms: number | null | undefined): string {
  if (!ms) return '0m';
  const { minutes, hours } = clock(ms);
  return hours > 0 ? `${hours}h ${minutes % 60}m` : `${minutes}m`;
}

/** The session detail's longer form, with the seconds always shown. */
export function formatDetailDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return 'N/A';
  const { seconds, minutes, hours } = clock(ms);
  if (hours > 0) return `${hours}h ${minutes % 60}m ${seconds % 60}s`;
  if (minutes > 0) return `${minutes}m ${seconds % 60}s`;
  return `${seconds}s`;
}

// Built once: a locale format call with options builds a new formatter each time, which costs more
// than the rest of a card.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
const DATE_FORMAT = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

/** The local time of day as the user's locale writes it. */
export const formatTime = (iso: string | null) => (iso ? TIME_FORMAT.format(new Date(iso)) : 'N/A');
export const formatDate = (iso: string | null) => (iso ? DATE_FORMAT.format(new Date(iso)) : 'N/A');

export function commitRange(first: string | null, latest: string | null): { text: string; title: string } | null {
  if (!first) return null;
  if (!latest || latest === first) return { text: `${first.slice(0, 7)} → UNSTAGED`, title: `Unstaged changes from ${first}` };
  return { text: `${first.slice(0, 7)} → ${latest.slice(0, 7)}`, title: `Changes from ${first} to ${latest}` };
}

/** The colour class of a percentage score: success from 80, warning from 60, error below. */
export const scoreColor = (score: number) => (score >= 80 ? 'text-success' : score >= 60 ? 'text-warning' : 'text-error');

export type ProcessingState = 'no-transcript' | 'pending' | 'processing' | 'completed' | 'failed';

export function processingState(session: Pick<SessionListItem, 'filePath' | 'processingStatus'>): ProcessingState {
  if (!session.filePath) return 'no-transcript';
  const status = session.processingStatus;
  return status === 'processing' || status === 'completed' || status === 'failed' ? status : 'pending';
}

export const PROCESSING_LABELS: Record<ProcessingState, { card: string; live: string }> = {
  'no-transcript': { card: 'Metrics Only - No transcript file to process', live: 'Metrics Only' },
  pending: { card: 'Pending AI Processing', live: 'Pending AI Processing' },
  processing: { card: 'AI Processing...', live: 'AI Processing...' },
  completed: { card: 'AI Processed', live: 'AI Processed' },
  failed: { card: 'AI Processing Failed', live: 'AI Processing Failed' },
};

/** Whether the processing square takes clicks; the live card does not reprocess a finished session. */
export function processingClickable(state: ProcessingState, live: boolean): boolean {
  if (state === 'no-transcript' || state === 'processing') return false;
  return !(live && state === 'completed');
}

export type SyncState = 'failed' | 'synced' | 'unsynced';

export function syncState(session: Pick<SessionListItem, 'syncFailedReason' | 'syncedToServer'>): SyncState {
  if (session.syncFailedReason) return 'failed';
  return session.syncedToServer ? 'synced' : 'unsynced';
}

export const SYNC_LABELS: Record<SyncState, { card: string; live: string }> = {
  failed: { card: 'Sync Failed - Click to view error', live: 'Sync Failed' },
  synced: { card: 'Synced to server', live: 'Synced' },
  unsynced: { card: 'Click to sync to server', live: 'Not synced' },
};
