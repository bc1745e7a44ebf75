/// <reference types="node" />
// Reads the canonical copies that the native converters wrote of the real assistant sessions and
// of a generated corpus (SESSALINK_CANONICAL_COPIES, set by the build's test run); skips without.

import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { CanonicalContextProcessor } from '../metrics/contextProcessor';
import { buildMetricsRow } from '../metrics/metricsRow';
import { METRICS_COLUMNS } from '../data/metricsColumns';
import { ProcessorRegistry } from '../metrics/providerProcessors';
import { sessionParserRegistry } from './parserRegistry';
import { validateTranscriptText } from './validator';

interface Copy {
  name: string;
  kind: string;
  provider: string;
  path: string;
}

function listCopies(folder: string): Copy[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, encoding: 'utf8' })
    .filter((entry) => entry.endsWith('.jsonl'))
    .sort()
    .map((entry) => {
      const [kind, provider] = entry.split(sep);
      return { name: relative(folder, join(folder, entry)), kind, provider, path: join(folder, entry) };
    });
}

const copies = listCopies(process.env.SESSALINK_CANONICAL_COPIES ?? '');
const corpus = copies.filter((copy) => copy.kind === 'corpus');
const integerColumns = METRICS_COLUMNS.filter(([, type]) => type === 'INTEGER').map(([column]) => column);

const USAGE_KEYS = ['input_tokens', 'output_tokens', 'cache_creation_input_tokens', 'cache_read_input_tokens'] as const;

// Straight from the lines: the usage of the last line of every request id, plus each line without one.
function usagePerRequest(text: string): Record<(typeof USAGE_KEYS)[number], number> {
  const byRequest = new Map<string, Record<string, number>>();
  text.split('\n').forEach((source, index) => {
    const line = JSON.parse(source);
    if (line.message?.usage) byRequest.set(line.requestId ?? `line ${index}`, line.message.usage);
  });
  const sum = (key: string) => [...byRequest.values()].reduce((total, usage) => total + (usage[key] ?? 0), 0);
  return Object.fromEntries(USAGE_KEYS.map((key) => [key, sum(key)])) as Record<(typeof USAGE_KEYS)[number], number>;
}

describe.skipIf(copies.length === 0)('canonical copies written by the native converters', () => {
  it.each(copies.map((copy) => [copy.name, copy] as const))('%s validates, parses and measures', (_, copy) => {
    const text = readFileSync(copy.path, 'utf8');
    const report = validateTranscriptText(text);
    expect(report.errors).toEqual([]);
    expect(report.validMessages).toBe(report.totalLines);

    const session = sessionParserRegistry.getParser(copy.provider)!.parseSession(text);
    expect(session.messages.length).toBeGreaterThan(0);

    const context = { sessionId: session.sessionId, tenantId: 'local', userId: 'local', provider: copy.provider };
    const results = new ProcessorRegistry().getProcessor(copy.provider)!.processMetrics(text, context);
    const row = buildMetricsRow(session.sessionId, copy.provider, results);
    for (const column of integerColumns) {
      expect(row[column] === null || Number.isInteger(row[column]), column).toBe(true);
    }
  });

  // Codex repeats a token count with an unchanged running total, and its input count includes the
  // cached tokens: the totals are the rollout's last running total, the context its last request.
  const realFixtures = process.env.SESSALINK_REAL_FIXTURES ?? '';
  const codexCopies = copies.filter((copy) => copy.kind === 'real' && copy.provider === 'codex');
  describe.skipIf(codexCopies.length === 0 || !existsSync(realFixtures))('of real Codex rollouts', () => {
    it.each(codexCopies.map((copy) => [copy.name, copy] as const))('%s has the token totals and context of its rollout', (_, copy) => {
      const scenario = join(realFixtures, 'codex', copy.name.split(sep)[2]);
      const rollout = readdirSync(scenario, { recursive: true, encoding: 'utf8' }).find((entry) => entry.endsWith('.jsonl'))!;
      let info: { total_token_usage: Record<string, number>; last_token_usage: Record<string, number> } | undefined;
      for (const source of readFileSync(join(scenario, rollout), 'utf8').split('\n').filter(Boolean)) {
        const line = JSON.parse(source);
        if (line.payload?.type === 'token_count' && line.payload.info) info = line.payload.info;
      }
      const session = sessionParserRegistry.getParser('codex')!.parseSession(readFileSync(copy.path, 'utf8'));
      const totals = new CanonicalContextProcessor().calculateTotals(session);
      const total = info!.total_token_usage;
      expect(totals.total_cache_read).toBe(total.cached_input_tokens);
      expect(totals.total_input_tokens).toBe(total.input_tokens - total.cached_input_tokens);
      expect(totals.total_output_tokens).toBe(total.output_tokens);
      expect(totals.context_length).toBe(info!.last_token_usage.input_tokens);
    });
  });

  // Gemini's input count includes the cached tokens too: the totals hold them apart, and the
  // context is the last message's whole prompt.
  const geminiCopies = copies.filter((copy) => copy.kind === 'real' && copy.provider === 'gemini-code');
  describe.skipIf(geminiCopies.length === 0 || !existsSync(realFixtures))('of real Gemini chats', () => {
    it.each(geminiCopies.map((copy) => [copy.name, copy] as const))('%s has the token totals and context of its chat', (_, copy) => {
      const scenario = join(realFixtures, 'gemini-code', copy.name.split(sep)[2]);
      const chat = readdirSync(scenario, { recursive: true, encoding: 'utf8' }).find((entry) => entry.endsWith('.json') && entry.includes('session-'))!;
      const tokens = JSON.parse(readFileSync(join(scenario, chat), 'utf8'))
        .messages.filter((message: { tokens?: unknown }) => message.tokens)
        .map((message: { tokens: Record<string, number> }) => message.tokens);
      const session = sessionParserRegistry.getParser('gemini-code')!.parseSession(readFileSync(copy.path, 'utf8'));
      const totals = new CanonicalContextProcessor().calculateTotals(session);
      const sum = (key: string) => tokens.reduce((total: number, t: Record<string, number>) => total + t[key], 0);
      expect(totals.total_cache_read).toBe(sum('cached'));
      expect(totals.total_input_tokens).toBe(sum('input') - sum('cached'));
      expect(totals.context_length).toBe(tokens[tokens.length - 1].input);
    });
  });

  it.skipIf(corpus.length === 0)('counts every response of the corpus once in the token totals', () => {
    let responsesRepeated = false;
    for (const copy of corpus) {
      const text = readFileSync(copy.path, 'utf8');
      const session = sessionParserRegistry.getParser('claude-code')!.parseSession(text);
      const totals = new CanonicalContextProcessor().calculateTotals(session);
      const expected = usagePerRequest(text);
      expect([totals.total_input_tokens, totals.total_output_tokens, totals.total_cache_created, totals.total_cache_read]).toEqual(
        [expected.input_tokens, expected.output_tokens, expected.cache_creation_input_tokens, expected.cache_read_input_tokens],
      );
      const requestIds = text.split('\n').map((source) => JSON.parse(source).requestId).filter(Boolean);
      responsesRepeated ||= new Set(requestIds).size < requestIds.length;
    }
    expect(responsesRepeated).toBe(true);
  });
});
