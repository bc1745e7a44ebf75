import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { onEvent, onReconnect } from '../lib/native';
import { useUiConfigStore } from '../stores/configStore';
import { Bursts } from '../lib/bursts';
import { ENGINE_BATCHES, MetricsDebouncer, pendingSessionIds, sessionRecompute, staleAfterMetrics } from './coreMetricsScheduler';

/**
 * Mounted once by the application root: recomputes metrics after "session-updated" settles, and
 * has `refreshLists` bring the session lists up to date for the sessions measured.
 */
export function CoreMetricsScheduler({ refreshLists }: { refreshLists: (sessionIds: string[]) => Promise<void> }) {
  const queryClient = useQueryClient();
  const debounceSeconds = useUiConfigStore((state) => state.systemConfig.coreMetricsDebounceSeconds);
  const latestRefresh = useRef(refreshLists);
  useEffect(() => {
    latestRefresh.current = refreshLists;
  });

  useEffect(() => {
    const recompute = sessionRecompute(ENGINE_BATCHES);
    // The views read again once for the sessions measured together.
    const stale = new Bursts<string>((sessionIds) => {
      const isStale = staleAfterMetrics(sessionIds);
      return Promise.all([latestRefresh.current(sessionIds), queryClient.invalidateQueries({ predicate: ({ queryKey }) => isStale(queryKey) })]);
    });
    const debouncer = new MetricsDebouncer(MetricsDebouncer.quietPeriodMs(debounceSeconds), async (sessionId) => {
      if (await recompute(sessionId)) stale.add(sessionId);
    });
    let unlisten: (() => void) | null = null;
    let closed = false;
    // Taken as if each had just been updated, so that they wait the same quiet period.
    const takePending = () =>
      pendingSessionIds().then(
        (sessionIds) => {
          if (closed) return;
          for (const sessionId of sessionIds) debouncer.update(sessionId);
        },
        (error: unknown) => console.error('Failed to read the sessions waiting for metrics:', error),
      );
    void onEvent('session-updated', (sessionId) => debouncer.update(sessionId)).then((stop) => {
      if (closed) stop();
      else unlisten = stop;
      if (!closed) void takePending();
    });
    const stopReconnect = onReconnect(() => void takePending());
    return () => {
      closed = true;
      debouncer.stop();
      stale.stop();
      unlisten?.();
      stopReconnect();
    };
  }, [debounceSeconds, queryClient]);

  return null;
}
