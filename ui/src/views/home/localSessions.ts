import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { create } from 'zustand';
import { command, onEvent, type SqlRow } from '../../lib/native';

export interface SessionListItem {
  sessionId: string;
  provider: string;
  filePath: string;
  projectName: string;
  sessionStartTime: string | null;
  sessionEndTime: string | null;
  durationMs: number | null;
}

const LIST_SQL =
  'SELECT s.*, COALESCE(p.name, s.project_name) as project_name, a.rating as assessment_rating FROM agent_sessions s ' +
  'LEFT JOIN session_assessments a ON s.session_id = a.session_id LEFT JOIN projects p ON s.project_id = p.id ' +
  'ORDER BY s.session_end_time DESC NULLS LAST';

const isoTime = (value: unknown) => (typeof value === 'number' ? new Date(value).toISOString() : null);

export function toSessionItem(row: SqlRow): SessionListItem {
  return {
    sessionId: String(row.session_id),
    provider: String(row.provider),
    filePath: String(row.file_path ?? ''),
    projectName: typeof row.project_name === 'string' && row.project_name ? row.project_name : 'Unknown Project',
    sessionStartTime: isoTime(row.session_start_time),
    sessionEndTime: isoTime(row.session_end_time),
    durationMs: typeof row.duration_ms === 'number' && row.duration_ms !== 0 ? row.duration_ms : null,
  };
}

/** Every local session, latest end first; session events mark the list stale. */
export function useLocalSessions() {
  const queryClient = useQueryClient();
  useEffect(() => {
    const subscription = onEvent('session-updated', () => void queryClient.invalidateQueries({ queryKey: ['local-sessions'] }));
    return () => void subscription.then((unlisten) => unlisten());
  }, [queryClient]);
  const query = useQuery({
    queryKey: ['local-sessions', undefined, undefined, undefined],
    queryFn: async () => (await command('execute_sql', { sql: LIST_SQL, params: [] })).map(toSessionItem),
  });
  return { sessions: query.data ?? [], loading: query.isLoading, error: query.error ? String(query.error) : null };
}

export const ACTIVE_SESSION_TIMEOUT_MS = 120_000;
const CLEANUP_MS = 30_000;

interface ActiveSessions {
  activeSessions: Record<string, number>;
  markSessionActive: (sessionId: string) => void;
  cleanupInactiveSessions: () => void;
}

export const useActiveSessions = create<ActiveSessions>()((set, get) => ({
  activeSessions: {},
  markSessionActive: (sessionId) => set({ activeSessions: { ...get().activeSessions, [sessionId]: Date.now() } }),
  cleanupInactiveSessions: () => {
    const now = Date.now();
    const kept = Object.entries(get().activeSessions).filter(([, time]) => now - time < ACTIVE_SESSION_TIMEOUT_MS);
    if (kept.length !== Object.keys(get().activeSessions).length) set({ activeSessions: Object.fromEntries(kept) });
  },
}));

export function isSessionActive(activeSessions: Record<string, number>, sessionId: string, endTime: string | null, now = Date.now()): boolean {
  const seen = activeSessions[sessionId];
  if (seen !== undefined && now - seen < ACTIVE_SESSION_TIMEOUT_MS) return true;
  if (!endTime) return false;
  const age = now - Date.parse(endTime);
  return age >= 0 && age < ACTIVE_SESSION_TIMEOUT_MS;
}

/** Marks sessions live on their events while the view is mounted. */
export function useSessionActivityTracking(): void {
  useEffect(() => {
    const { markSessionActive, cleanupInactiveSessions } = useActiveSessions.getState();
    const subscription = onEvent('session-updated', (sessionId) => {
      if (sessionId) markSessionActive(sessionId);
    });
    const timer = window.setInterval(cleanupInactiveSessions, CLEANUP_MS);
    return () => {
      window.clearInterval(timer);
      void subscription.then((unlisten) => unlisten());
    };
  }, []);
}

export interface DurationPart {
  value: number;
  unit: string;
}

/** The summed duration as one or two value-unit pairs. */
export function totalDuration(sessions: Pick<SessionListItem, 'durationMs'>[]): DurationPart[] {
  const totalMs = sessions.reduce((sum, { durationMs }) => sum + (durationMs ?? 0), 0);
  if (totalMs === 0) return [{ value: 0, unit: 'min' }];
  const minutes = Math.floor(totalMs / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return [{ value: days, unit: 'days' }, { value: hours % 24, unit: 'hrs' }];
  if (hours > 0) return [{ value: hours, unit: 'hours' }, { value: minutes % 60, unit: 'min' }];
  return [{ value: minutes, unit: 'minutes' }];
}
