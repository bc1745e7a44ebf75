import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { onEvent } from '../lib/native';
import { useUiConfigStore } from '../stores/configStore';
import { Bursts } from '../lib/bursts';
import { ENGINE_BATCHES, MetricsDebouncer, sessionRecompute, staleAfterMetrics } from './coreMetricsScheduler';

/** Mounted once by the application root: recomputes metrics after "session-updated" settles. */
export function CoreMetricsScheduler() {
  const queryClient = useQueryClient();
  const debounceSeconds = useUiConfigStore((state) => state.systemConfig.coreMetricsDebounceSeconds);

  useEffect(() => {
    const recompute = sessionRecompute(ENGINE_BATCHES);
    // The views read again once for the sessions measured together.
    const stale = new Bursts<string>((sessionIds) => {
      const isStale = staleAfterMetrics(sessionIds);
      return queryClient.invalidateQueries({ predicate: ({ queryKey }) => isStale(queryKey) });
    });
    const debouncer = new MetricsDebouncer(MetricsDebouncer.quietPeriodMs(debounceSeconds), async (sessionId) => {
      if (await recompute(sessionId)) stale.add(sessionId);
    });
    let unlisten: (() => void) | null = null;
    let closed = false;
    void onEvent('session-updated', (sessionId) => debouncer.update(sessionId)).then((stop) => {
      if (closed) stop();
      else unlisten = stop;
    });
    return () => {
      closed = true;
      debouncer.stop();
      stale.stop();
      unlisten?.();
    };
  }, [debounceSeconds, queryClient]);

  return null;
}
