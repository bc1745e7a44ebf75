// Gives sessions their AI analyses some minutes after they ended, once their metrics are done.

import { AiSessionProcessor } from '../ai/aiSessionProcessor';
import { command } from '../lib/native';
import { ProcessorRegistry } from '../metrics/providerProcessors';
import { delayOrDefault } from '../stores/configStore';
import { STALE_QUERY_KEYS } from './coreMetricsScheduler';

export const PASS_INTERVAL_MS = 60_000;
const WINDOW_MS = 3_600_000;
const PASS_LIMIT = 10;

// A session is due once the delay has passed, until an hour after its end; older ones are left to
// the manual runs so that no vendor call is made for them unasked.
const DUE_SESSIONS = `SELECT session_id, provider, file_path, session_end_time FROM agent_sessions WHERE core_metrics_status = 'completed' AND processing_status = 'pending' AND session_end_time IS NOT NULL AND ? - session_end_time > ? AND session_end_time > ? LIMIT ${PASS_LIMIT}`;

const MARK_FAILED = "UPDATE agent_sessions SET processing_status = 'failed' WHERE session_id = ?";

const MARKS_FAILED = ['401', '403', 'api key', 'unauthorized'];

export interface DelayedPassDeps {
  processor: AiSessionProcessor;
  delayMinutes: number | undefined;
  inFlight: Set<string>;
  invalidate: (queryKey: unknown[]) => void;
  now?: () => number;
}

async function processDue(row: Record<string, unknown>, deps: DelayedPassDeps): Promise<void> {
  const sessionId = String(row.session_id);
  const provider = String(row.provider);
  try {
    const content = await command('get_session_content', { provider, filePath: String(row.file_path), sessionId });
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
    if (MARKS_FAILED.some((word) => text.includes(word))) await command('execute_sql', { sql: MARK_FAILED, params: [sessionId] });
  }
}

/** One pass over at most ten due sessions, one at a time. */
export async function runDelayedPass(deps: DelayedPassDeps): Promise<void> {
  try {
    const delay = delayOrDefault(deps.delayMinutes) * 60_000;
    const now = (deps.now ?? Date.now)();
    const rows = await command('execute_sql', { sql: DUE_SESSIONS, params: [now, delay, now - WINDOW_MS] });
    for (const row of rows) {
      const sessionId = String(row.session_id);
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
