// What the session views do to one session: compute its metrics (and AI analyses), and queue it
// for upload. Both the Sessions page and the session detail use these.

import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { AiSessionProcessor, type AiProgressStep } from '../../ai/aiSessionProcessor';
import { processSession } from '../../engine/metricEngine';
import { errorMessage } from '../../lib/errorMessage';
import { background, command } from '../../lib/native';
import { runQuery } from '../../data/namedQuery';
import { clearSyncFailure, sessionProvider } from '../../data/sessionRecord';
import { ProcessorRegistry } from '../../metrics/providerProcessors';
import { useToast } from '../../stores/toastStore';
import { useAuth } from '../../stores/auth';
import { PROVIDERS } from '../../providers/catalogue';
import type { ProcessingMode } from '../processing/ProcessingModeDialog';
import { invalidateLocalSessions } from './sessionList';

/** What a processing run did, so that its toast says no more than that. */
export type ProcessingOutcome = 'core' | 'no-api-key' | 'ai-summary' | 'ai-no-summary';

export const OUTCOME_MESSAGES: Record<ProcessingOutcome, string> = {
  core: 'Core metrics calculated successfully!',
  'no-api-key': 'Metrics calculated! AI processing skipped (no API key configured).',
  'ai-summary': 'Processing complete! Metrics calculated and AI summary generated.',
  'ai-no-summary': 'Metrics calculated! The AI analysis produced no summary (see the console for details).',
};

export interface ProcessingRequest {
  sessionId: string;
  provider: string;
  filePath: string;
  mode: ProcessingMode;
  ai: AiSessionProcessor;
  onStep?: (step: AiProgressStep) => void;
}

export const METRICS_STEP: AiProgressStep = {
  name: 'Calculating Metrics',
  description: 'Analyzing session performance and quality metrics',
  percentage: 0,
};

/** Computes the session's metrics and, in full mode with a vendor key, its AI analyses. */
export async function runSessionProcessing({ sessionId, provider, filePath, mode, ai, onStep }: ProcessingRequest): Promise<ProcessingOutcome> {
  const processor = new ProcessorRegistry().getProcessor(provider);
  if (!processor) throw new Error(`No processor found for provider: ${provider}`);
  if (mode === 'core') {
    // Only the metrics are wanted: the transcript is read and measured off the page's thread.
    onStep?.(METRICS_STEP);
    await processSession(sessionId, provider, await background.commandUnread('get_session_content', { provider, filePath, sessionId }), 'local');
    return 'core';
  }
  const text = await command('get_session_content', { provider, filePath, sessionId });
  const parsed = processor.parseSession(text, provider);
  onStep?.(METRICS_STEP);
  await processSession(sessionId, provider, { text }, 'local');
  if (!ai.hasApiKey()) return 'no-api-key';
  const results = await ai.processSessionWithAi(sessionId, parsed, onStep);
  return results?.summary ? 'ai-summary' : 'ai-no-summary';
}

export function useAiProcessor(): AiSessionProcessor {
  const { user } = useAuth();
  return new AiSessionProcessor(user);
}

/** What a view says while and after it queues a session. */
export interface QueueMessages {
  starting?: string;
  queued: string;
  failed: (message: string) => string;
}

const SESSION_VIEW_MESSAGES: QueueMessages = {
  queued: 'Session queued for upload. Check the Upload Queue page for status.',
  failed: (message) => `Failed to queue session: ${message}`,
};

/**
 * Queues a session for upload again by clearing its failure; a provider whose sync mode is
 * "Nothing" uploads nothing, so the user is sent to that setting instead and told so.
 */
export function useQueueForUpload(
  onQueued?: () => void,
  messages: QueueMessages = SESSION_VIEW_MESSAGES,
): (sessionId: string) => Promise<void> {
  const { user } = useAuth();
  const navigate = useNavigate();
  const toast = useToast();
  const queryClient = useQueryClient();
  return async (sessionId) => {
    if (!user) {
      navigate('/');
      return;
    }
    if (messages.starting) toast.info(messages.starting);
    try {
      const provider = await runQuery(sessionProvider, [sessionId]);
      if (provider === null) {
        toast.error('Session not found');
        return;
      }
      const config = await command('load_provider_config_command', { providerId: provider });
      if (config.syncMode === 'Nothing') {
        const name = PROVIDERS.find(({ id }) => id === provider)?.name ?? provider;
        toast.info(`Nothing was queued: ${name} is set to sync nothing. Choose a sync mode to upload its sessions.`);
        navigate(`/provider/${provider}#sync-mode`);
        return;
      }
      await runQuery(clearSyncFailure, [sessionId]);
      toast.success(messages.queued);
      void invalidateLocalSessions(queryClient);
      onQueued?.();
    } catch (error) {
      toast.error(messages.failed(errorMessage(error)));
    }
  };
}
