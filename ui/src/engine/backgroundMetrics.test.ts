import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, text, toolResult, toolUse, transcript } from '../test/canonicalLines';
import { installFakeWorker } from '../test/fakeWorker';
import type { ProcessingContext } from '../metrics/providerProcessors';
import { computeInBackground } from './backgroundMetrics';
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
  it('answers concurrent sessions with the results computed in place, in the order they were asked', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { requests } = installFakeWorker((request) => [answerMetricsRequest(request as MetricsRequest)]);
    const asked = [['s1', 1], ['s2', 4], ['s3', 2]] as const;
    const settled: string[] = [];
    const results = await Promise.all(
      asked.map(([id, answers]) => computeInBackground('claude-code', session(id, answers), context(id)).then((found) => (settled.push(id), found))),
    );
    expect(results).toEqual(asked.map(([id, answers]) => computeMetrics({ providerId: 'claude-code', content: session(id, answers), context: context(id) })));
    expect(results[0].map((result) => result.metricType)).toContain('git-diff');
    expect(settled).toEqual(['s1', 's2', 's3']);
    expect(requests).toHaveLength(3);
  });

  it.each([
    ['claude-code', '  ', 'Content is empty'],
    ['claude', session('s', 1), 'No processor found for provider: claude'],
  ])('%s: the worker failure reaches the caller with its message', async (providerId, content, message) => {
    installFakeWorker((request) => [answerMetricsRequest(request as MetricsRequest)]);
    await expect(computeInBackground(providerId, content, context('s'))).rejects.toThrow(message);
  });
});
