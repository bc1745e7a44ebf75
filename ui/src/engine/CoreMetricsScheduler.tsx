import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { onEvent } from '../lib/native';
import { useUiConfigStore } from '../stores/configStore';
import { MetricsDebouncer, STALE_QUERY_KEYS, oneAtATime, recomputeSession } from './coreMetricsScheduler';

/** Mounted once by the application root: recomputes metrics after "session-updated" settles. */
export function CoreMetricsScheduler() {
  const queryClient = useQueryClient();
  const debounceSeconds = useUiConfigStore((state) => state.systemConfig.coreMetricsDebounceSeconds);

  useEffect(() => {
    const inTurn = oneAtATime();
    const debouncer = new MetricsDebouncer(MetricsDebouncer.quietPeriodMs(debounceSeconds), (sessionId) =>
      inTurn(async () => {
        if (!(await recomputeSession(sessionId))) return;
        for (const queryKey of STALE_QUERY_KEYS(sessionId)) void queryClient.invalidateQueries({ queryKey });
      }),
    );
    let unlisten: (() => void) | null = null;
    let closed = false;
    void onEvent('session-updated', (sessionId) => debouncer.update(sessionId)).then((stop) => {
      if (closed) stop();
      else unlisten = stop;
    });
    return () => {
      closed = true;
      debouncer.stop();
      unlisten?.();
    };
  }, [debounceSeconds, queryClient]);

  return null;
}
