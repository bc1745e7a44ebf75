import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import { createElement, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { installParseWorker } from '../../test/fakeParseWorker';
import { line, toolResult, toolUse, transcript } from '../../test/canonicalLines';
import { testQueryClient } from '../../test/render';
import {
  fetchSessionContent,
  fetchSessionMetadata,
  fetchSessionMetrics,
  fetchSessionProject,
  reportStatus,
  useSessionContent,
  useTranscriptValidation,
} from './sessionContent';
import { toSessionMetricsView } from '../../data/sessionMetrics';
import { wholeText, type RawText } from '../../transcript/rawText';
import { validateTranscriptText } from '../../transcript/validator';
import { QUERY_SCOPES } from '../../data/queryKeys';

afterEach(() => vi.unstubAllGlobals());

const file = transcript([
  line({ type: 'user', content: 'hi', at: 0 }),
  line({ type: 'assistant', content: [toolUse('c1', 'Read')], at: 1 }),
  line({ type: 'user', content: [toolResult('c1', 'done')], at: 2 }),
]);

describe('fetchSessionContent', () => {
  it('parses a cursor transcript canonically and pairs its tools', async () => {
    const fetchMock = fakeIpcFetch({ get_session_content: () => ({ ok: true, value: file }) });
    const content = await fetchSessionContent('s1', 'cursor', '/t.jsonl');
    expect(JSON.parse(String(fetchMock.mock.calls[0][1].body)).args).toEqual({ provider: 'cursor', filePath: '/t.jsonl', sessionId: 's1' });
    expect(content.timeline.metadata).toMatchObject({ provider: 'canonical', groupedPairs: 1 });
    expect(content.messages[0].timestamp).toBe('2026-12-01T10:00:00.000Z');
    expect(wholeText(content.raw)).toBe(file);
  });

  it('tells the message count while it reads, before the messages come over', async () => {
    fakeIpcFetch({ get_session_content: () => ({ ok: true, value: file }) });
    const reads: { messageCount?: number; whole: boolean }[] = [];
    await fetchSessionContent('s1', 'cursor', '/t.jsonl', {
      onReading: (content) => reads.push({ messageCount: 'messageCount' in content ? content.messageCount : undefined, whole: 'messages' in content }),
    });
    // The prompt is one message; the tool call and its result are one group.
    const counted = reads.findIndex((read) => read.messageCount === 1);
    expect(counted).toBeGreaterThanOrEqual(0);
    expect(reads[counted]!.whole).toBe(false);
  });

  it('fails for a provider no parser knows', async () => {
    fakeIpcFetch({ get_session_content: () => ({ ok: true, value: file }) });
    await expect(fetchSessionContent('s1', 'zz', '/t')).rejects.toThrow('No parser found for provider: zz');
  });
});

describe('useSessionContent', () => {
  const questions = (count: number) => transcript(Array.from({ length: count }, (_, n) => line({ uuid: `q${n}`, at: n, content: `question ${n}` })));
  const stage = ({ timeline, shownTimeline, raw }: ReturnType<typeof useSessionContent>) =>
    timeline ? `whole ${timeline.items.length}` : shownTimeline ? `first ${shownTimeline.items.length}` : raw !== undefined ? 'text' : 'loading';

  it('shows a first read’s text and first cards before the whole transcript, and a read again only once whole', async () => {
    let file = questions(150);
    fakeIpcFetch({ get_session_content: () => ({ ok: true, value: file }) });
    installParseWorker();
    const client = testQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => createElement(QueryClientProvider, { client }, children);
    const stages: string[] = [];
    const { result } = renderHook(
      () => {
        const content = useSessionContent('s1', 'claude-code', '/t.jsonl');
        if (stages.at(-1) !== stage(content)) stages.push(stage(content));
        return content;
      },
      { wrapper },
    );
    await waitFor(() => expect(result.current.timeline).toBeDefined());
    expect(stages).toEqual(['loading', 'text', 'first 100', 'whole 150']);
    expect(wholeText(result.current.raw as RawText)).toBe(file);

    file = questions(160);
    await act(() => client.invalidateQueries({ queryKey: [QUERY_SCOPES.sessionContent] }));
    await waitFor(() => expect(stage(result.current)).toBe('whole 160'));
    expect(stages).toEqual(['loading', 'text', 'first 100', 'whole 150', 'whole 160']);
  });
});

describe('fetchSessionMetadata', () => {
  it('binds the id as a parameter and gives null without a row', async () => {
    const fetchMock = fakeIpcFetch({ execute_sql: () => ({ ok: true, value: [] }) });
    await expect(fetchSessionMetadata("x' OR 1=1 --")).resolves.toBeNull();
    const { sql, params } = JSON.parse(String(fetchMock.mock.calls[0][1].body)).args;
    expect(sql).not.toContain('OR 1=1');
    expect(params).toEqual(["x' OR 1=1 --"]);
  });
});

describe('reportStatus', () => {
  it('tells warnings from errors', () => {
    const gap = transcript([line({ at: 0, content: 'a' }), line({ at: 61 * 60, type: 'assistant', content: 'b' })]);
    expect(reportStatus(validateTranscriptText(gap))).toBe('warnings');
    expect(reportStatus(validateTranscriptText('{bad'))).toBe('errors');
    expect(reportStatus(undefined)).toBe('unknown');
  });
});

describe('useTranscriptValidation', () => {
  const valid = transcript([line({ at: 0, content: 'a' })]);
  const gap = transcript([line({ at: 0, content: 'a' }), line({ at: 61 * 60, type: 'assistant', content: 'b' })]);
  const read = (text: string) => ({ validation: { report: validateTranscriptText(text) }, validating: false });

  it('shows the newest re-validation until the page validates a read of its own again', async () => {
    // The first re-validation reads a file that grew, and ends only after the second.
    const deferred = () => {
      let resolve: (text: string) => void = () => undefined;
      const promise = new Promise<string>((settle) => (resolve = settle));
      return { promise, resolve };
    };
    const answers = [deferred(), deferred()];
    let calls = 0;
    fakeIpcFetch({ get_session_content: async () => ({ ok: true, value: await answers[calls++].promise }) });
    const { result, rerender } = renderHook(({ content }) => useTranscriptValidation(content, '/t.jsonl', 'claude-code', 's1'), {
      initialProps: { content: read(valid) },
    });
    expect(result.current.status).toBe('valid');

    let first: Promise<void> | undefined;
    let second: Promise<void> | undefined;
    act(() => {
      first = result.current.validate();
    });
    expect([result.current.status, result.current.result]).toEqual(['loading', read(valid).validation.report]);
    act(() => {
      second = result.current.validate();
    });
    answers[1].resolve(valid);
    await act(() => second);
    answers[0].resolve(gap);
    await act(() => first);
    expect(result.current.status).toBe('valid');

    rerender({ content: read(gap) });
    expect(result.current.status).toBe('warnings');
  });
});

describe('session project and metrics', () => {
  it('binds the id, and a session without a project or metrics row gives none', async () => {
    const fetchMock = fakeIpcFetch({ execute_sql: () => ({ ok: true, value: [] }) });
    expect(await fetchSessionProject('s1')).toBeNull();
    expect(await fetchSessionMetrics('s1')).toBeNull();
    for (const call of fetchMock.mock.calls) expect(JSON.parse(String(call[1].body)).args.params).toEqual(['s1']);
  });

  it('keeps only the groups whose key columns are set, and splits the lists', () => {
    const view = toSessionMetricsView({
      created_at: Date.UTC(2026, 11, 1),
      read_write_ratio: 2.5,
      error_count: null,
      usage_improvement_tips: 'first\n\nsecond',
      task_success_rate: 80,
      over_top_affirmations_phrases: "you're right,perfect",
      used_plan_mode: 1,
      total_input_tokens: 100,
      compact_event_steps: null,
      context_improvement_tips: '["trim"]',
    });
    expect(view.createdAt).toBe('2026-12-01T00:00:00.000Z');
    expect(view.usage).toEqual({ readWriteRatio: '2.5', inputClarityScore: null, improvementTips: ['first', 'second'] });
    expect(view.error).toBeUndefined();
    expect(view.quality).toMatchObject({ taskSuccessRate: '80', usedPlanMode: true, usedTodoTracking: false, iterationCount: 0, overTopAffirmationsPhrases: ["you're right", 'perfect'] });
    expect(view.context).toMatchObject({ totalInputTokens: 100, compactEventSteps: [], improvementTips: ['trim'] });
    expect(Object.keys(view)).toEqual(['createdAt', 'usage', 'quality', 'context']);
  });

  it.each([
    [null, []],
    ['', []],
    ['tool_failure', ['tool_failure']],
    ['tool_failure,timeout', ['tool_failure', 'timeout']],
  ])('reads the comma lists %j as %j', (stored, expected) => {
    const view = toSessionMetricsView({ created_at: 0, error_count: 0, error_types: stored, task_success_rate: 1, over_top_affirmations_phrases: stored });
    expect(view.error?.errorTypes).toEqual(expected);
    expect(view.quality?.overTopAffirmationsPhrases).toEqual(expected);
  });
});
