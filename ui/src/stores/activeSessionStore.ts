import { useCallback } from 'react';
import { create } from 'zustand';

// Sessions seen live in this window: marked on their events, forgotten after two quiet minutes.

export const ACTIVE_SESSION_TIMEOUT_MS = 120_000;

interface ActiveSessionTracker {
  activeSessions: Record<string, { sessionId: string; lastActivityTime: number }>;
  config: { activeSessionTimeout: number };
  /** Marks the sessions live at once: one change of the store, one render. */
  markSessionsActive: (sessionIds: string[]) => void;
  isSessionActive: (sessionId: string, endTime?: string | null) => boolean;
  cleanupInactiveSessions: () => void;
  clearAllActiveSessions: () => void;
}

type TrackedSessions = ActiveSessionTracker['activeSessions'];

function isLive(tracked: TrackedSessions, timeout: number, sessionId: string, endTime?: string | null): boolean {
  const now = Date.now();
  const entry = tracked[sessionId];
  if (entry && now - entry.lastActivityTime < timeout) return true;
  if (!endTime) return false;
  const sinceEnd = now - Date.parse(endTime);
  return sinceEnd >= 0 && sinceEnd < timeout;
}

export const useActiveSessionTracker = create<ActiveSessionTracker>()((set, get) => ({
  activeSessions: {},
  config: { activeSessionTimeout: ACTIVE_SESSION_TIMEOUT_MS },
  markSessionsActive: (sessionIds) => {
    if (sessionIds.length === 0) return;
    const lastActivityTime = Date.now();
    set((state) => ({
      activeSessions: { ...state.activeSessions, ...Object.fromEntries(sessionIds.map((sessionId) => [sessionId, { sessionId, lastActivityTime }])) },
    }));
  },
  isSessionActive: (sessionId, endTime) => {
    const { activeSessions, config } = get();
    return isLive(activeSessions, config.activeSessionTimeout, sessionId, endTime);
  },
  cleanupInactiveSessions: () => {
    const { activeSessions, config } = get();
    const now = Date.now();
    const kept = Object.entries(activeSessions).filter(([, entry]) => now - entry.lastActivityTime < config.activeSessionTimeout);
    if (kept.length !== Object.keys(activeSessions).length) set({ activeSessions: Object.fromEntries(kept) });
  },
  clearAllActiveSessions: () => set({ activeSessions: {} }),
}));

/** The live test of a session; a new function, and a re-render, whenever the tracker changes. */
export function useIsSessionActive(): (sessionId: string, endTime?: string | null) => boolean {
  const tracked = useActiveSessionTracker((state) => state.activeSessions);
  const timeout = useActiveSessionTracker((state) => state.config.activeSessionTimeout);
  return useCallback((sessionId: string, endTime?: string | null) => isLive(tracked, timeout, sessionId, endTime), [tracked, timeout]);
}
