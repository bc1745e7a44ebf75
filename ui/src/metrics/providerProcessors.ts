// One processor per catalogued provider: its content check, the canonical parser and the six
// metric processors, with the git-diff family for the providers whose sessions carry git changes.

import { PROVIDERS, type ProviderDefinition } from '../providers/providerEntries';
import { CanonicalSessionParser } from '../transcript/canonicalParser';
import { isRecord, nonBlankLines, parseInstant, parseJsonLine, type JsonObject } from '../transcript/jsonLines';
import type { ParsedSession } from '../transcript/parsedSession';
import { CanonicalContextProcessor } from './contextProcessor';
import { CanonicalEngagementProcessor } from './engagementProcessor';
import { CanonicalErrorProcessor } from './errorProcessor';
import { GitDiffMetricProcessor, type ExistingMetrics, type GitDiffData } from './gitDiffProcessor';
import type { BaseMetricProcessor, MetricResult } from './metricProcessor';
import { CanonicalPerformanceProcessor } from './performanceProcessor';
import { CanonicalQualityProcessor } from './qualityProcessor';
import { CanonicalUsageProcessor } from './usageProcessor';

export interface ProcessingContext {
  sessionId: string;
  tenantId: string;
  userId: string;
  provider: string;
  gitDiffData?: GitDiffData;
}

/** The transcript's non-blank lines: a blank transcript is empty content. */
function contentLines(content: string): string[] {
  const lines = nonBlankLines(content);
  checkNotEmpty(lines);
  return lines;
}

function checkNotEmpty(lines: string[]): void {
  if (lines.length === 0) throw new Error('Content is empty');
}

function hasCanonicalFields(line: unknown): line is JsonObject {
  if (!isRecord(line)) return false;
  return ['uuid', 'timestamp', 'type', 'message'].every((key) => {
    const value = line[key];
    return value !== undefined && value !== null && value !== '';
  });
}

/** Walks the lines from the top until `wanted` lines passed `test`; gives the lines walked. */
function walkUntil(lines: string[], wanted: number, test: (line: unknown) => boolean): { walked: unknown[]; found: number } {
  const walked: unknown[] = [];
  let found = 0;
  for (const text of lines) {
    if (found >= wanted) break;
    const line = parseJsonLine(text);
    walked.push(line);
    if (test(line)) found++;
  }
  return { walked, found };
}

type ContentCheck = ProviderDefinition['contentCheck'];

/** Each check throws, with the reason, when the transcript's first lines are not what it reads. */
const CONTENT_CHECKS: Record<ContentCheck, (lines: string[]) => void> = {
  json(lines) {
    lines.slice(0, 3).forEach((line, index) => {
      if (parseJsonLine(line) === undefined) throw new Error(`Invalid JSON on line ${index + 1}: ${line}`);
    });
  },
  'claude-messages'(lines) {
    const wanted = Math.min(3, lines.length);
    if (walkUntil(lines, wanted, (line) => line !== undefined).found === 0) {
      throw new Error('No valid JSON lines found in content');
    }
    const isMessage = (line: unknown) =>
      hasCanonicalFields(line) &&
      line.type !== 'summary' &&
      (line.type === 'user' || line.type === 'assistant') &&
      parseInstant(line.timestamp) !== undefined;
    if (walkUntil(lines, wanted, isMessage).found === 0) {
      throw new Error('No valid Claude Code message lines found');
    }
  },
  canonical(lines) {
    if (walkUntil(lines, Math.min(3, lines.length), hasCanonicalFields).found === 0) {
      throw new Error('No valid canonical messages found');
    }
  },
  // Only the lines walked to find the first canonical lines count: a later mark is not seen.
  'gemini-marks'(lines) {
    const { walked, found } = walkUntil(lines, Math.min(3, lines.length), hasCanonicalFields);
    if (found === 0) throw new Error('No valid canonical messages found with required fields (uuid, timestamp, type, message)');
    if (!walked.some(hasGeminiMark)) {
      throw new Error('No Gemini-specific fields found in messages (provider=gemini-code or providerMetadata)');
    }
  },
};

function hasGeminiMark(line: unknown): boolean {
  if (!isRecord(line)) return false;
  if (line.provider === 'gemini-code') return true;
  const metadata = line.providerMetadata;
  if (!isRecord(metadata)) return false;
  const type = metadata.gemini_type;
  return (type !== undefined && type !== null && type !== '') || metadata.has_thoughts === true || metadata.has_tool_calls === true;
}

const GIT_DIFF_INPUTS = ['performance', 'usage', 'error', 'engagement', 'quality'];

export class BaseProviderProcessor {
  readonly parser = new CanonicalSessionParser();
  readonly metricProcessors: BaseMetricProcessor[] = [
    new CanonicalPerformanceProcessor(),
    new CanonicalEngagementProcessor(),
    new CanonicalQualityProcessor(),
    new CanonicalUsageProcessor(),
    new CanonicalErrorProcessor(),
    new CanonicalContextProcessor(),
  ];
  readonly providerName: string;
  private readonly contentCheck: ContentCheck;
  private readonly gitDiffProcessor: GitDiffMetricProcessor | null;

  constructor({ id, contentCheck, gitDiffMetrics }: Pick<ProviderDefinition, 'id' | 'contentCheck' | 'gitDiffMetrics'>) {
    this.providerName = id;
    this.contentCheck = contentCheck;
    this.gitDiffProcessor = gitDiffMetrics ? new GitDiffMetricProcessor() : null;
  }

  getMetricProcessors(): BaseMetricProcessor[] {
    return this.metricProcessors;
  }

  validateJsonlContent(content: string): void {
    this.validateLines(contentLines(content));
  }

  /** The provider's checks on the transcript's non-blank lines. */
  validateLines(lines: string[]): void {
    checkNotEmpty(lines);
    CONTENT_CHECKS[this.contentCheck](lines);
  }

  parseSession(content: string, _providerId?: string): ParsedSession {
    return this.parseLines(contentLines(content));
  }

  /** The session of the transcript's non-blank lines, split once for every check and the parse. */
  parseLines(lines: string[]): ParsedSession {
    this.validateLines(lines);
    this.parser.validateLines(lines);
    const session = this.parser.parseLines(lines);
    session.provider = this.providerName;
    return session;
  }

  processMetrics(content: string, context: ProcessingContext): MetricResult[] {
    return this.processLines(contentLines(content), context);
  }

  /**
   * The metric results of the transcript's non-blank lines. One parse serves both the metric
   * processors and the git-diff step; the metric processors do not read the git changes that ride
   * in the metadata.
   */
  processLines(lines: string[], context: ProcessingContext): MetricResult[] {
    const session = this.parseLines(lines);
    if (!this.gitDiffProcessor) return this.runMetricProcessors(session, context);
    if (context.gitDiffData) session.metadata.gitDiff = context.gitDiffData;
    const results = this.runMetricProcessors(session, context);
    const existing: ExistingMetrics = {};
    for (const result of results) {
      if (GIT_DIFF_INPUTS.includes(result.metricType)) existing[result.metricType as keyof ExistingMetrics] = result.metrics;
    }
    try {
      const metrics = this.gitDiffProcessor.processWithExistingMetrics(session, existing);
      if ((metrics.git_total_files_changed as number) > 0) results.push({ metricType: 'git-diff', metrics });
    } catch (error) {
      console.warn('Git diff processor failed (expected for server sessions):', error);
    }
    return results;
  }

  protected runMetricProcessors(session: ParsedSession, context: ProcessingContext): MetricResult[] {
    const results: MetricResult[] = [];
    for (const processor of this.metricProcessors) {
      try {
        if (!processor.canProcess(session)) continue;
        const result = processor.processToResult(session);
        if (result?.metrics) results.push(result);
      } catch {
        // One family's failure leaves only its own columns empty.
      }
    }
    if (results.length === 0) console.error(`⚠ WARNING: NO processors succeeded for session ${context.sessionId}!`);
    return results;
  }
}

export class ProcessorRegistry {
  readonly processors = new Map<string, BaseProviderProcessor>(PROVIDERS.map((provider) => [provider.id, new BaseProviderProcessor(provider)]));

  /** Exactly the registered id: no aliases, no case folding. */
  getProcessor(providerId: string): BaseProviderProcessor | null {
    return this.processors.get(providerId) ?? null;
  }
}
