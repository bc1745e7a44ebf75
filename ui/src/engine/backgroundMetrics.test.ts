import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { echoReply, fakeIpcFetch, unreadReply } from '../test/fakeBridge';
import { installFakeWorker } from '../test/fakeWorker';
import type { ProcessingContext } from '../metrics/providerProcessors';
import { computeInBackground, measureInBackground } from './backgroundMetrics';
import { answerMetricsRequest, computeMetrics, type MetricsRequest } from './metricsComputation';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const session = (id: string, answers: number) =>
  transcript([
    line({ uuid: `${id}-u`, type: 'user', at: 0, content: 'Add a test for the parser' }),
    ...Array.from({ length: answers }, (_, n) =>
      [
        line({ uuid: `${id}-a${n}`, type: 'assistant', at: 10 + n * 20, content: [text('Reading'), toolUse(`${id}-t${n}`, 'Read', { file_path: '/p/a.ts' })], usage: { input_tokens: 100 * n, output_tokens: 5 } }),
        line({ uuid: `${id}-r${n}`, type: 'user', at: 15 + n * 20, content: [toolResult(`${id}-t${n}`, 'export const a = 1;')] }),
      ],
    ).flat(),
  ]);

const context = (sessionId: string): ProcessingContext => ({
  sessionId,
  tenantId: 'local',
  userId: 'local',
  provider: 'claude-code',
  gitDiffData: { files: [{ path: 'a.ts', stats: { additions: 3, deletions: 1 } }] },
});

describe('computeInBackground', () => {
  it('answers concurrent sessions each with the results computed in place, spread over the workers', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { requests } = installFakeWorker((request) => answerMetricsRequest(request as MetricsRequest).then((reply) => [reply]));
    const asked = [['s1', 1], ['s2', 4], ['s3', 2]] as const;
    const results = await Promise.all(asked.map(([id, answers]) => computeInBackground('claude-code', { text: session(id, answers) }, context(id))));
    const inPlace = await Promise.all(asked.map(([id, answers]) => computeMetrics({ providerId: 'claude-code', transcript: { text: session(id, answers) }, context: context(id) })));
    expect(results).toEqual(inPlace);
    expect(results[0].map((result) => result.metricType)).toContain('git-diff');
    expect(requests).toHaveLength(3);
  });

  it.each([
    ['an envelope', false],
    ['plain text', true],
  ])('a reply still to be read is read by the worker, a piece at a time, as the text it holds: %s', async (_case, plainText) => {
    installFakeWorker((request) => answerMetricsRequest(request as MetricsRequest).then((reply) => [reply]));
    const fetchMock = fakeIpcFetch(echoReply);
    const text = session('s', 3);
    const fromReply = await computeInBackground('claude-code', unreadReply({ ok: true, value: text }, plainText), context('s'));
    expect(fromReply).toEqual(await computeMetrics({ providerId: 'claude-code', transcript: { text }, context: context('s') }));
    expect(fetchMock).toHaveBeenCalledOnce();
  });

  it('measures a batch, each session in order, a failure only its own, its transcripts apart or in one reply', async () => {
    installFakeWorker((request) => answerMetricsRequest(request as MetricsRequest).then((reply) => [reply]));
    fakeIpcFetch(echoReply);
    const sessions = ['s1', 's2', 's3'].map((id) => ({ providerId: 'claude-code', context: context(id) }));
    const alone = (id: string, answers: number) => computeMetrics({ providerId: 'claude-code', transcript: { text: session(id, answers) }, context: context(id) });
    const expected = [{ results: await alone('s1', 1) }, { error: 'Session file not found' }, { results: await alone('s3', 2) }];
    const each = [
      { text: session('s1', 1) },
      unreadReply({ ok: false, error: 'Session file not found' }),
      unreadReply({ ok: true, value: session('s3', 2) }),
    ];
    expect(await measureInBackground(sessions, { each })).toEqual(expected);
    const contents = [{ content: session('s1', 1) }, { error: 'Session file not found' }, { content: session('s3', 2) }];
    expect(await measureInBackground(sessions, { together: unreadReply({ ok: true, value: contents }) })).toEqual(expected);
    const refused = { together: unreadReply({ ok: false, error: 'the application is stopping' }) };
    expect(await measureInBackground(sessions, refused)).toEqual(sessions.map(() => ({ error: 'the application is stopping' })));
  });

  it.each([
    ['claude-code', { text: '  ' }, 'Content is empty'],
    ['claude', { text: session('s', 1) }, 'No processor found for provider: claude'],
    ['claude-code', unreadReply({ ok: false, error: 'Session file not found' }), 'Session file not found'],
    ['claude-code', unreadReply({ ok: true, value: '{"a":1}\nnot json\n' }), 'No valid Claude Code message lines found'],
  ])('%s: the worker failure reaches the caller with its message', async (providerId, transcript, message) => {
    installFakeWorker((request) => answerMetricsRequest(request as MetricsRequest).then((reply) => [reply]));
    fakeIpcFetch(echoReply);
    await expect(computeInBackground(providerId, transcript, context('s'))).rejects.toThrow(message);
  });
});
