import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolUse, transcript } from '../test/canonicalLines';
import { fakeIpcFetch } from '../test/fakeBridge';
import { answerQueries } from '../test/fakeQueries';
import { session } from '../test/parsedSessions';
import { ok } from '../test/render';
import { runDelayedPass } from '../engine/delayedAiProcessing';
import { DEFAULT_SYSTEM_CONFIG, useUiConfigStore } from '../stores/configStore';
import { AiSessionProcessor, isAbortingAiError, storedQualityScore, type AiProgressStep } from './aiSessionProcessor';
import type { HttpFetch } from './vendorClients';

const FIXTURE = session([
  { type: 'user', content: 'Add a login page', at: 0 },
  { type: 'assistant', content: 'On it', at: 30 },
  { type: 'assistant', content: [toolUse('t1', 'Edit')], at: 60 },
]);

const INTENT = { primaryGoal: 'login page', secondaryGoals: [], technologies: ['React'], challenges: [], taskType: 'feature_development' };
const PHASES = { phases: [{ phaseType: 'execution', startStep: 1, endStep: 3, summary: 's', durationMs: 60000 }], pattern: 'execution' };
const QUALITY = { score: 72.5, reasoning: 'clear', strengths: ['context'], improvements: [] };

/** A fake Anthropic endpoint answering each analysis by the words of its prompt. */
function claudeVendor(status = 200, errorBody = '') {
  const prompts: string[] = [];
  const fetch: HttpFetch = async (request) => {
    const prompt = (JSON.parse(request.body ?? '{}') as { messages: { content: string }[] }).messages[0].content;
    prompts.push(prompt);
    if (status !== 200) return { status, url: request.url, headers: {}, body: errorBody };
    const answer = prompt.includes('extract') ? JSON.stringify(INTENT) : prompt.includes('evaluating the quality') ? JSON.stringify(QUALITY) : prompt.includes('phases') ? JSON.stringify(PHASES) : 'Summary text.';
    return { status, url: request.url, headers: {}, body: JSON.stringify({ content: [{ type: 'text', text: answer }], usage: { input_tokens: 1, output_tokens: 1 } }) };
  };
  return { fetch, prompts };
}

function fakeDatabase(dueRows: Record<string, unknown>[] = []) {
  const statements: { sql: string; params: unknown[] }[] = [];
  const answer = answerQueries({ dueForAi: () => ok(dueRows) });
  fakeIpcFetch({
    execute_sql: (args) => {
      statements.push(args as { sql: string; params: unknown[] });
      return answer(args);
    },
    get_session_content: () => ok(transcript([line({ uuid: 'u1', type: 'user', at: 0, content: [text('Add a login page')] }), line({ uuid: 'a1', type: 'assistant', at: 5, content: [text('ok')] })])),
  });
  return statements;
}

function setKeys(aiApiKeys: Record<string, string>, preferredAiProvider?: 'auto' | 'gemini') {
  useUiConfigStore.setState({ aiApiKeys, systemConfig: { ...DEFAULT_SYSTEM_CONFIG, preferredAiProvider } });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setKeys({});
});

describe('processSessionWithAi', () => {
  it('stores summary, a rounded score and the metadata in task order', async () => {
    const statements = fakeDatabase();
    setKeys({ claude: 'k' });
    const vendor = claudeVendor();
    const steps: AiProgressStep[] = [];
    const results = await new AiSessionProcessor(null, vendor.fetch).processSessionWithAi('s1', FIXTURE, (step) => steps.push(step));
    expect(results?.qualityScore).toBe(72.5);
    expect(steps.map((step) => step.percentage)).toEqual([20, 40, 60, 80, 100]);
    const [update] = statements;
    expect(update.sql).toMatch(/^UPDATE agent_sessions SET ai_model_summary = \?, ai_model_quality_score = \?, ai_model_metadata = \?, ai_model_phase_analysis = \?, processing_status = 'completed', processed_at = \?, synced_to_server = 0 WHERE session_id = \?$/);
    expect(update.params[0]).toBe('Summary text.');
    expect(update.params[1]).toBe(73);
    expect(update.params[2]).toBe(JSON.stringify({ 'intent-extraction': INTENT, 'quality-assessment': QUALITY }));
    expect(update.params[3]).toBe(
      '{"phases":[{"phaseType":"execution","startStep":1,"endStep":3,"stepCount":3,"summary":"s","durationMs":60000}],"totalPhases":1,"totalSteps":3,"sessionDurationMs":60000,"pattern":"execution"}',
    );
    expect(update.params[5]).toBe('s1');
  });

  it('a refusal stops the run before the next request and stores nothing', async () => {
    const statements = fakeDatabase();
    setKeys({ claude: 'k' });
    const vendor = claudeVendor(401, '{"error":"bad key"}');
    const steps: string[] = [];
    await expect(new AiSessionProcessor(null, vendor.fetch).processSessionWithAi('s1', FIXTURE, (step) => steps.push(step.name))).rejects.toThrow(
      'Claude API error (401): {"error":"bad key"}',
    );
    expect(vendor.prompts).toHaveLength(1);
    expect(steps).toEqual(['Generating Summary']);
    expect(statements).toHaveLength(0);
  });

  it.each([
    [{}, undefined],
    [{ claude: 'k' }, 'gemini' as const],
  ])('keys %j with preference %s: no request', async (keys, preferred) => {
    fakeDatabase();
    setKeys(keys, preferred);
    const vendor = claudeVendor();
    expect(await new AiSessionProcessor(null, vendor.fetch).processSessionWithAi('s1', FIXTURE)).toBeUndefined();
    expect(vendor.prompts).toHaveLength(0);
  });

  it.each([
    ['Claude API error (401): x', true],
    ['OpenAI API error (429): slow down', true],
    ['Gemini API error (404): no model', true],
    ['Request timeout after 60000ms', false],
    ['Quality score must be a number between 0 and 100', false],
    ['connection reset after 5000ms', false],
  ])('refusal test: %s → %s', (textValue, expected) => {
    expect(isAbortingAiError(textValue)).toBe(expected);
  });

  it.each([
    [72.5, 73],
    [72.4, 72],
    [-3, 0],
    [100.5, 100],
  ])('score %f is stored as %i', (score, stored) => {
    expect(storedQualityScore(score)).toBe(stored);
  });
});

describe('delayed pass', () => {
  const MINUTE = 60_000;
  const NOW = 1_000 * MINUTE;

  it.each([
    [10, 9, false],
    [10, 11, true],
    [10, 59, true],
    [10, 61, false],
    [10, 65, false],
    [60, 59, false],
    [60, 61, false],
  ])('delay %i, ended %i minutes ago: taken %s', async (delay, endedAgo, taken) => {
    const statements = fakeDatabase();
    setKeys({ claude: 'k' });
    await runDelayedPass({ processor: new AiSessionProcessor(null, claudeVendor().fetch), delayMinutes: delay, inFlight: new Set(), invalidate: () => {}, now: () => NOW });
    const [query] = statements;
    expect(query.sql).toContain('LIMIT 10');
    const [now, delayMs, windowStart] = query.params as number[];
    const end = NOW - endedAgo * MINUTE;
    expect(now - end > delayMs && end > windowStart).toBe(taken);
  });

  it('processes the due sessions and marks a refused key failed', async () => {
    const statements = fakeDatabase([{ session_id: 's1', provider: 'claude-code', file_path: '/s1.jsonl' }]);
    setKeys({ claude: 'k' });
    const vendor = claudeVendor(401, 'Unauthorized');
    const invalidated: unknown[] = [];
    await runDelayedPass({ processor: new AiSessionProcessor(null, vendor.fetch), delayMinutes: 10, inFlight: new Set(), invalidate: (key) => invalidated.push(key), now: () => NOW });
    expect(statements.map((call) => call.sql)).toContain("UPDATE agent_sessions SET processing_status = 'failed' WHERE session_id = ?");
    expect(console.error).toHaveBeenCalledWith('Failed to process AI for session s1:', expect.any(Error));
  });
});
