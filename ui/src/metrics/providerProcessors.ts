// One processor per catalogued provider: its content check, the canonical parser and the six
// metric processors, with the git-diff family for the providers whose sessions carry git changes.

import { PROVIDERS, type ProviderDefinition } from '../providers/providerEntries';
import { CanonicalSessionParser, FIRST_LINES, SessionBuilder, firstLinesCheck, type LineCheck } from '../transcript/canonicalParser';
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

/**
 * One transcript read a line at a time: each line is parsed once as it comes, shown to the checks
 * and added to the session, and its text let go.
 */
export class TranscriptReading {
  private lines = 0;

  constructor(
    private readonly providerName: string,
    private readonly check: LineCheck,
    private readonly builder: SessionBuilder,
  ) {}

  /** The next non-blank line. */
  add(text: string): void {
    const value = parseJsonLine(text);
    this.check.see(value, text, this.lines++);
    this.builder.add(value);
  }

  /** The session read; throws the first failed check: a blank transcript is empty content. */
  session(): ParsedSession {
    if (this.lines === 0) throw new Error('Content is empty');
    this.check.verdict();
    const session = this.builder.session();
    session.provider = this.providerName;
    return session;
  }
}

function hasCanonicalFields(line: unknown): line is JsonObject {
  if (!isRecord(line)) return false;
  return ['uuid', 'timestamp', 'type', 'message'].every((key) => {
    const value = line[key];
    return value !== undefined && value !== null && value !== '';
  });
}

type ContentCheck = ProviderDefinition['contentCheck'];

const isClaudeMessage = (line: unknown) =>
  hasCanonicalFields(line) &&
  line.type !== 'summary' &&
  (line.type === 'user' || line.type === 'assistant') &&
  parseInstant(line.timestamp) !== undefined;

/** A check that fails when no line passes `test`. */
function someLineCheck(test: (line: unknown) => boolean, message: string): LineCheck {
  let found = false;
  return {
    see(value) {
      found ||= test(value);
    },
    verdict() {
      if (!found) throw new Error(message);
    },
  };
}

/** The checks in order: the verdict is the first one's failure. */
function allChecks(...checks: LineCheck[]): LineCheck {
  return {
    see(value, text, index) {
      for (const check of checks) check.see(value, text, index);
    },
    verdict() {
      for (const check of checks) check.verdict();
    },
  };
}

/** Each check fails, with the reason, when the transcript's first lines are not what it reads. */
const CONTENT_CHECKS: Record<ContentCheck, () => LineCheck> = {
  json() {
    let invalid: { index: number; text: string } | undefined;
    return {
      see(value, text, index) {
        if (index < FIRST_LINES && value === undefined) invalid ??= { index, text };
      },
      verdict() {
        if (invalid) throw new Error(`Invalid JSON on line ${invalid.index + 1}: ${invalid.text}`);
      },
    };
  },
  'claude-messages': () =>
    allChecks(
      someLineCheck((line) => line !== undefined, 'No valid JSON lines found in content'),
      someLineCheck(isClaudeMessage, 'No valid Claude Code message lines found'),
    ),
  canonical: () => someLineCheck(hasCanonicalFields, 'No valid canonical messages found'),
  // Only the lines up to the third canonical line count: a later mark is not seen.
  'gemini-marks'() {
    let canonical = 0;
    let marked = false;
    return {
      see(value) {
        if (canonical >= FIRST_LINES) return;
        marked ||= hasGeminiMark(value);
        if (hasCanonicalFields(value)) canonical++;
      },
      verdict() {
        if (canonical === 0) throw new Error('No valid canonical messages found with required fields (uuid, timestamp, type, message)');
        if (!marked) throw new Error('No Gemini-specific fields found in messages (provider=gemini-code or providerMetadata)');
      },
    };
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

  /** A reading of one transcript, fed its non-blank lines as they come. */
  reading(): TranscriptReading {
    return new TranscriptReading(this.providerName, allChecks(CONTENT_CHECKS[this.contentCheck](), firstLinesCheck()), new SessionBuilder(this.parser));
  }

  parseSession(content: string, _providerId?: string): ParsedSession {
    return this.parseLines(nonBlankLines(content));
  }

  /** The session of the transcript's non-blank lines, each parsed once for every check and the parse. */
  parseLines(lines: string[]): ParsedSession {
    const reading = this.reading();
    for (const line of lines) reading.add(line);
    return reading.session();
  }

  processMetrics(content: string, context: ProcessingContext): MetricResult[] {
    return this.processLines(nonBlankLines(content), context);
  }

  processLines(lines: string[], context: ProcessingContext): MetricResult[] {
    return this.measure(this.parseLines(lines), context);
  }

  /**
   * The metric results of a session read from its transcript. One parse serves both the metric
   * processors and the git-diff step; the metric processors do not read the git changes that ride
   * in the metadata.
   */
  measure(session: ParsedSession, context: ProcessingContext): MetricResult[] {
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
