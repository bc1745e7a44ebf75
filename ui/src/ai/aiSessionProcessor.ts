// Runs the AI analyses of one session with the user's chosen vendor and stores what they gave.

import { errorMessage } from '../lib/errorMessage';
import { runQuery } from '../data/namedQuery';
import { storeAiResults as storeResults } from '../data/sessionWork';
import type { User } from '../stores/auth';
import { AI_VENDORS, useUiConfigStore } from '../stores/configStore';
import type { ParsedSession } from '../transcript/parsedSession';
import { ClaudeAdapter, GeminiAdapter, OpenAIAdapter, type BaseAiAdapter } from './aiAdapters';
import type { AiTaskContext, AiTaskResult, BaseAiTask } from './aiTask';
import { IntentExtractionTask, type SessionIntent } from './intentExtractionTask';
import { QualityAssessmentTask, type QualityAssessment } from './qualityAssessmentTask';
import { SessionPhaseAnalysisTask, type PhaseAnalysis } from './sessionPhaseAnalysisTask';
import { SessionSummaryTask } from './sessionSummaryTask';
import { shellFetch, type HttpFetch } from './vendorClients';

export interface AiProgressStep {
  name: string;
  description: string;
  percentage: number;
}

export interface AiProcessingResults {
  metadata: { 'intent-extraction'?: SessionIntent; 'quality-assessment'?: QualityAssessment };
  summary?: string;
  qualityScore?: number;
  phaseAnalysis?: PhaseAnalysis;
}

const COMPLETE: AiProgressStep = { name: 'Complete', description: 'Processing finished successfully', percentage: 100 };

interface Step {
  progress: AiProgressStep;
  task: BaseAiTask;
  failureLog: string;
  record: (results: AiProcessingResults, output: unknown) => void;
}

const STEPS: Step[] = [
  {
    progress: { name: 'Generating Summary', description: 'Creating AI-powered session summary', percentage: 20 },
    task: new SessionSummaryTask(),
    failureLog: 'Summary task failed:',
    record: (results, output) => {
      if (output) results.summary = output as string;
    },
  },
  {
    progress: { name: 'Extracting Intent', description: 'Identifying goals and technologies', percentage: 40 },
    task: new IntentExtractionTask(),
    failureLog: 'Intent extraction failed:',
    record: (results, output) => {
      results.metadata['intent-extraction'] = output as SessionIntent;
    },
  },
  {
    progress: { name: 'Assessing Quality', description: 'Evaluating session quality and effectiveness', percentage: 60 },
    task: new QualityAssessmentTask(),
    failureLog: 'Quality assessment failed:',
    record: (results, output) => {
      const assessment = output as QualityAssessment;
      results.metadata['quality-assessment'] = assessment;
      results.qualityScore = assessment.score;
    },
  },
  {
    progress: { name: 'Analyzing Phases', description: 'Breaking down session into distinct phases', percentage: 80 },
    task: new SessionPhaseAnalysisTask(),
    failureLog: 'Phase analysis failed:',
    record: (results, output) => {
      results.phaseAnalysis = output as PhaseAnalysis;
    },
  },
];

/** A vendor refusal (bad key, refused request, unknown model, rate limit): later requests would fail alike. */
export function isAbortingAiError(text: string): boolean {
  const lower = text.toLowerCase();
  const words = ['400', '401', '403', 'invalid', 'api key', 'api_key', 'unauthorized', 'authentication', 'credentials', 'permission'];
  return words.some((word) => lower.includes(word)) || /(?<!\w)4\d\d(?!\w)/.test(lower);
}

/** The integer column's value: halves up, within 0-100. The unrounded score stays in the metadata. */
export function storedQualityScore(score: number): number {
  return Math.min(100, Math.max(0, Math.floor(score + 0.5)));
}

export class AiSessionProcessor {
  constructor(
    private readonly account: User | null,
    private readonly fetch: HttpFetch = shellFetch,
  ) {}

  hasApiKey(): boolean {
    const { getAiApiKey } = useUiConfigStore.getState();
    return AI_VENDORS.some((vendor) => Boolean(getAiApiKey(vendor)));
  }

  private chooseAdapter(): BaseAiAdapter | null {
    const { getAiApiKey, getAiModel, getSystemConfig } = useUiConfigStore.getState();
    const keys = { claude: getAiApiKey('claude'), openai: getAiApiKey('openai'), gemini: getAiApiKey('gemini') };
    const preferred = getSystemConfig().preferredAiProvider ?? 'auto';
    const vendor = preferred === 'auto' ? (keys.claude ? 'claude' : keys.openai ? 'openai' : 'gemini') : preferred;
    const apiKey = keys[vendor];
    if (!apiKey) return null;
    const fetch = this.fetch;
    if (vendor === 'claude') return new ClaudeAdapter({ apiKey, fetch });
    if (vendor === 'openai') return new OpenAIAdapter({ apiKey, model: getAiModel('openai'), fetch });
    return new GeminiAdapter({ apiKey, model: getAiModel('gemini'), fetch });
  }

  private taskContext(sessionId: string, session: ParsedSession): AiTaskContext {
    const account = this.account;
    return {
      sessionId,
      tenantId: account?.tenantId || 'local',
      userId: account?.username || 'local',
      provider: session.provider,
      session,
      ...(account ? { user: { name: account.name || account.username, username: account.username } } : {}),
    };
  }

  async processSessionWithAi(
    sessionId: string,
    session: ParsedSession,
    onProgress?: (step: AiProgressStep) => void,
  ): Promise<AiProcessingResults | undefined> {
    if (!this.hasApiKey()) return undefined;
    const adapter = this.chooseAdapter();
    if (!adapter) return undefined;
    const context = this.taskContext(sessionId, session);
    const results: AiProcessingResults = { metadata: {} };
    try {
      for (const step of STEPS) {
        onProgress?.(step.progress);
        const result: AiTaskResult = await adapter.executeTask(step.task, context);
        if (result.success && result.output !== null && result.output !== undefined) {
          step.record(results, result.output);
          continue;
        }
        const error = result.metadata?.error ?? 'Unknown error';
        if (isAbortingAiError(error)) throw new Error(error);
        console.error(step.failureLog, error);
      }
      const stored = [results.summary, results.qualityScore, results.phaseAnalysis];
      if (stored.some((value) => value !== undefined)) await storeAiResults(sessionId, results);
      onProgress?.(COMPLETE);
      return results;
    } catch (error) {
      console.error('AI Processing failed:', error);
      if (isAbortingAiError(errorMessage(error))) throw error;
      return undefined;
    }
  }
}

export async function storeAiResults(sessionId: string, results: AiProcessingResults): Promise<void> {
  const metadata = Object.keys(results.metadata).length ? JSON.stringify(results.metadata) : null;
  const phases = results.phaseAnalysis ? JSON.stringify(results.phaseAnalysis) : null;
  const score = results.qualityScore === undefined ? null : storedQualityScore(results.qualityScore);
  try {
    await runQuery(storeResults, [results.summary ?? null, score, metadata, phases, Date.now(), sessionId]);
  } catch (error) {
    console.error('Failed to store AI results:', error);
    throw error;
  }
}
