import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef } from 'react';
import { AiSessionProcessor } from '../ai/aiSessionProcessor';
import { useAuth, type User } from '../stores/auth';
import { useUiConfigStore } from '../stores/configStore';
import { startDelayedAiSchedule } from './delayedAiProcessing';

/** Restarts the delayed AI passes whenever the delay, the AI settings or the account change. */
export function DelayedAiScheduler() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  // The account object is rebuilt on every render: the one passed on is made from its text, so
  // that it changes, and restarts the passes, only with its content.
  const accountKey = JSON.stringify(user);
  const account = useMemo(() => JSON.parse(accountKey) as User | null, [accountKey]);
  const inFlight = useRef(new Set<string>());
  const aiApiKeys = useUiConfigStore((state) => state.aiApiKeys);
  const systemConfig = useUiConfigStore((state) => state.systemConfig);

  useEffect(
    () =>
      startDelayedAiSchedule({
        processor: new AiSessionProcessor(account),
        delayMinutes: systemConfig.aiProcessingDelayMinutes,
        inFlight: inFlight.current,
        invalidate: (queryKey) => void queryClient.invalidateQueries({ queryKey }),
      }),
    [aiApiKeys, systemConfig, account, queryClient],
  );

  return null;
}
