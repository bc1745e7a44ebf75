// Gives sessions their AI analyses some minutes after they ended, once their metrics are done.

import { AiSessionProcessor } from '../ai/aiSessionProcessor';
import { command } from '../lib/native';
import { runQuery } from '../data/namedQuery';
import { dueForAi, markAiFailed, type DueSession } from '../data/sessionWork';
import { ProcessorRegistry } from '../metrics/providerProcessors';
import { delayOrDefault } from '../stores/configStore';
import { STALE_QUERY_KEYS } from './coreMetricsScheduler';

export const PASS_INTERVAL_MS = 60_000;
const WINDOW_MS = 3_600_000;

const MARKS_FAILED = ['401', '403', 'api key', 'unauthorized'];

export interface DelayedPassDeps {
  processor: AiSessionProcessor;
  delayMinutes: number | undefined;
  inFlight: Set<string>;
  invalidate: (queryKey: readonly unknown[]) => void;
  now?: () => number;
}

async function processDue({ sessionId, provider, filePath }: DueSession, deps: DelayedPassDeps): Promise<void> {
  try {
    const content = await command('get_session_content', { provider, filePath, sessionId });
    const providerProcessor = new ProcessorRegistry().getProcessor(provider);
    if (!providerProcessor) {
      console.error(`No processor found for provider: ${provider}`);
      return;
    }
    await deps.processor.processSessionWithAi(sessionId, providerProcessor.parseSession(content, provider));
    for (const queryKey of STALE_QUERY_KEYS(sessionId)) deps.invalidate(queryKey);
  } catch (error) {
    console.error(`Failed to process AI for session ${sessionId}:`, error);
    const text = String(error instanceof Error ? error.message : error).toLowerCase();
    if (MARKS_FAILED.some((word) => text.includes(word))) await runQuery(markAiFailed, [sessionId]);
  }
}

/** One pass over at most ten due sessions, one at a time. */
export async function runDelayedPass(deps: DelayedPassDeps): Promise<void> {
  try {
    const delay = delayOrDefault(deps.delayMinutes) * 60_000;
    const now = (deps.now ?? Date.now)();
    for (const row of await runQuery(dueForAi, [now, delay, now - WINDOW_MS])) {
      const { sessionId } = row;
      if (deps.inFlight.has(sessionId)) continue;
      deps.inFlight.add(sessionId);
      try {
        await processDue(row, deps);
      } finally {
        deps.inFlight.delete(sessionId);
      }
    }
  } catch (error) {
    console.error('Error in delayed AI processing:', error);
  }
}

/** A pass now and one every minute while a key is set; gives the stop function. */
export function startDelayedAiSchedule(deps: DelayedPassDeps): () => void {
  if (!deps.processor.hasApiKey()) return () => {};
  void runDelayedPass(deps);
  const timer = setInterval(() => void runDelayedPass(deps), PASS_INTERVAL_MS);
  return () => clearInterval(timer);
}
