import { AlertTriangle, BarChart3, Brain, Bug, CheckCircle2, ClipboardCheck, Code2, Gauge, Loader2, MinusCircle, Sparkles, Target, Timer, Users } from 'lucide-react';
import type { ReactNode } from 'react';
import type { SessionMetricsView } from '../../data/sessionMetrics';
import { formatMetricValue, metricColorClass, type MetricFormat, type MetricValue } from '../sessionList/metricFormat';
import { scoreColor } from '../sessionList/sessionFormats';

export interface MetricCardProps {
  label: string;
  value: MetricValue;
  suffix?: string;
  format?: MetricFormat;
  tooltip?: string;
  metricId?: string;
}

export function MetricCard({ label, value, suffix, format, tooltip, metricId }: MetricCardProps) {
  const shown = formatMetricValue(value, format);
  return (
    <div title={tooltip} className="rounded-lg border border-base-300 bg-base-200/50 p-3" data-testid="metric-card" data-label={label}>
      <div className={`text-xl font-bold ${metricColorClass(metricId, value)}`} data-testid="metric-value">
        {shown}
        {suffix && shown !== 'N/A' && <span className="ml-0.5 text-sm font-normal opacity-60">{suffix}</span>}
      </div>
      <div className="text-xs opacity-70">{label}</div>
    </div>
  );
}

export function MetricSection({ title, subtitle, icon, children }: { title: string; subtitle: string; icon: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-lg bg-base-100 p-4 shadow" aria-label={title}>
      <div className="mb-3 flex items-center gap-2">
        <span className="text-primary">{icon}</span>
        <div>
          <h3 className="font-semibold">{title}</h3>
          <p className="text-xs opacity-70">{subtitle}</p>
        </div>
      </div>
      {children}
    </section>
  );
}

const Cards = ({ cards, columns = 'md:grid-cols-4' }: { cards: MetricCardProps[]; columns?: string }) => (
  <div className={`grid grid-cols-2 gap-3 ${columns}`}>
    {cards.map((card) => (
      <MetricCard key={card.label} {...card} />
    ))}
  </div>
);

const Divider = ({ label }: { label: string }) => (
  <div className="my-3 flex items-center gap-2 text-xs opacity-60">
    <span className="h-px flex-1 bg-base-300" />
    {label}
    <span className="h-px flex-1 bg-base-300" />
  </div>
);

const blankZero = (value: MetricValue) => (value === 0 || value === '0' ? null : value);
const zeroWhenNull = (value: MetricValue) => value ?? 0;
const spaced = (text: string) => text.replaceAll('_', ' ');
const icon = 'size-5';

export interface AiMetadata {
  'quality-assessment'?: { improvements?: string[]; strengths?: string[] };
  'intent-extraction'?: {
    taskType?: string;
    primaryGoal?: string;
    technologies?: string[] | Record<string, string>;
    challenges?: string[] | string;
    secondaryGoals?: string[] | string;
  };
}

export interface MetricsTabProps {
  metrics?: SessionMetricsView | null;
  loading?: boolean;
  onProcessSession?: () => void;
  isProcessing?: boolean;
  aiSummary?: string | null;
  aiQualityScore?: number | null;
  aiMetadata?: AiMetadata | null;
}

export function MetricsTab({ metrics, loading, onProcessSession, isProcessing, aiSummary, aiQualityScore, aiMetadata }: MetricsTabProps) {
  if (loading)
    return (
      <div className="flex items-center justify-center gap-2 p-8">
        <Loader2 className="size-5 animate-spin" aria-hidden /> Loading metrics...
      </div>
    );
  if (!metrics) return <NoMetrics onProcessSession={onProcessSession} isProcessing={isProcessing} />;
  const { usage, context, error, engagement, quality, performance, gitDiff } = metrics;
  return (
    <div className="space-y-4" data-testid="metrics-tab">
      <AiAssessmentCard summary={aiSummary} score={aiQualityScore} metadata={aiMetadata} />
      <div>
        <h2 className="text-lg font-semibold">Session Metrics</h2>
        <p className="text-xs opacity-70">Last updated: {new Date(metrics.createdAt).toLocaleString()}</p>
      </div>
      {usage && (
        <MetricSection title="Usage Efficiency" subtitle="AI navigation efficiency and input quality analysis" icon={<Gauge className={icon} />}>
          <Cards
            columns="md:grid-cols-2"
            cards={[
              { label: 'Read/Write Ratio', value: usage.readWriteRatio, suffix: ':1', tooltip: "Reads per write (lower is better - high means AI is 'lost')", metricId: 'read-write-ratio' },
              { label: 'Input Clarity Score', value: usage.inputClarityScore, format: 'percentage', tooltip: 'Technical terms and code snippets density', metricId: 'input-clarity-score' },
            ]}
          />
        </MetricSection>
      )}
      {context && (
        <MetricSection title="Context Management" subtitle="Token usage, cache efficiency, and context compaction tracking" icon={<Brain className={icon} />}>
          <Cards
            columns="md:grid-cols-3"
            cards={[
              { label: 'Total Input Tokens', value: context.totalInputTokens, tooltip: 'Sum of all input tokens sent to API across the entire session' },
              { label: 'Total Output Tokens', value: context.totalOutputTokens, tooltip: 'Sum of all tokens generated by the AI (responses)' },
              { label: 'Compaction Events', value: context.compactEventCount, tooltip: 'Number of times the session hit context limits and required compaction', metricId: 'compaction-events' },
            ]}
          />
          <Divider label="Context Status" />
          <Cards
            cards={[
              { label: 'Current Context', value: context.contextLength, suffix: ' tokens', tooltip: 'Current context window size from most recent API call' },
              { label: 'Context Window', value: context.contextWindowSize, suffix: ' tokens', tooltip: "Model's maximum context capacity (200K tokens)" },
              { label: 'Context Usage', value: blankZero(context.contextUtilizationPercent), format: 'percentage', tooltip: 'Current context as percentage of max context window', metricId: 'context-utilization' },
              { label: 'Avg Tokens/Message', value: blankZero(context.avgTokensPerMessage), tooltip: 'Average input tokens per message' },
            ]}
          />
        </MetricSection>
      )}
      {error && (
        <MetricSection title="Errors & Recovery" subtitle="Error tracking and recovery patterns" icon={<Bug className={icon} />}>
          <Cards
            cards={[
              { label: 'Error Count', value: error.errorCount, tooltip: 'Total number of errors encountered', metricId: 'error-count' },
              { label: 'Fatal Errors', value: error.fatalErrors, tooltip: 'Critical errors that stopped progress', metricId: 'fatal-errors' },
              { label: 'Recovery Attempts', value: error.recoveryAttempts, tooltip: 'Number of times AI retried after errors', metricId: 'recovery-attempts' },
              { label: 'Error Types', value: error.errorTypes.length, tooltip: 'Unique categories of errors' },
            ]}
          />
          {error.errorTypes.length > 0 && (
            <div className="mt-3 rounded border border-base-300 p-3">
              <h4 className="mb-2 text-sm font-semibold">Error Categories</h4>
              <div className="flex flex-wrap gap-2">
                {error.errorTypes.map((type) => (
                  <span key={type} className="rounded bg-error/15 px-2 py-0.5 text-xs text-error">
                    {spaced(type)}
                  </span>
                ))}
              </div>
            </div>
          )}
        </MetricSection>
      )}
      {engagement && (
        <MetricSection title="Engagement" subtitle="User patience and session duration patterns" icon={<Users className={icon} />}>
          <Cards
            columns="md:grid-cols-3"
            cards={[
              { label: 'Interruption Rate', value: engagement.interruptionRate, format: 'percentage', tooltip: 'Percentage of responses interrupted by user', metricId: 'interruption-rate' },
              { label: 'Total Interruptions', value: engagement.totalInterruptions, tooltip: 'Total number of times user interrupted AI', metricId: 'total-interruptions' },
              { label: 'Session Length', value: engagement.sessionLengthMinutes, suffix: ' min', tooltip: 'Active interaction time in minutes', metricId: 'session-length' },
            ]}
          />
        </MetricSection>
      )}
      {quality && (
        <MetricSection title="Quality" subtitle="Task success rates and AI usage process quality" icon={<Target className={icon} />}>
          <div className="mb-3 grid grid-cols-1 gap-3 md:grid-cols-3">
            <PracticeBox
              used={quality.usedPlanMode}
              usedIcon={<CheckCircle2 className="size-6 text-success" aria-hidden />}
              heading="Used Plan Mode"
              yes="Excellent! Used proper planning discipline"
              no="Consider using plan mode for complex tasks"
              line={quality.exitPlanModeCount > 0 ? `Used ExitPlanMode ${quality.exitPlanModeCount} time(s)` : null}
            />
            <PracticeBox
              used={quality.usedTodoTracking}
              usedIcon={<ClipboardCheck className="size-6 text-success" aria-hidden />}
              heading="Todo Tracking"
              yes="Great task organization!"
              no="TodoWrite helps track progress"
              line={quality.todoWriteCount > 0 ? `Used TodoWrite ${quality.todoWriteCount} time(s)` : null}
            />
            <AffirmationsBox count={quality.overTopAffirmations} phrases={quality.overTopAffirmationsPhrases} />
          </div>
          <Cards
            cards={[
              { label: 'Task Success Rate', value: quality.taskSuccessRate, format: 'percentage', tooltip: 'Percentage of operations that succeeded', metricId: 'task-success-rate' },
              { label: 'Iteration Count', value: quality.iterationCount, tooltip: 'Number of refinement cycles needed', metricId: 'iteration-count' },
              {
                label: 'Process Quality Score',
                value: quality.processQualityScore,
                format: 'percentage',
                tooltip: 'Score for good AI usage practices (plan mode gives 30pts, todo tracking gives 20pts)',
                metricId: 'process-quality-score',
              },
              { label: 'Affirmations', value: quality.overTopAffirmations, tooltip: "Count of over-the-top affirmations like 'You're absolutely right!'", metricId: 'affirmations' },
            ]}
          />
        </MetricSection>
      )}
      {performance && (
        <MetricSection title="Performance" subtitle="AI response speed and task completion efficiency" icon={<Timer className={icon} />}>
          <Cards
            columns="md:grid-cols-2"
            cards={[
              { label: 'Response Latency', value: performance.responseLatencyMs, format: 'duration', tooltip: 'Average time to respond to user messages', metricId: 'response-latency' },
              { label: 'Task Completion Time', value: performance.taskCompletionTimeMs, format: 'duration', tooltip: "Total time to complete user's goal", metricId: 'task-completion-time' },
            ]}
          />
        </MetricSection>
      )}
      {gitDiff && Number(gitDiff.totalFiles) > 0 && (
        <MetricSection title="Code Changes" subtitle="Git diff analysis and navigation efficiency" icon={<Code2 className={icon} />}>
          <Cards
            cards={[
              { label: 'Files Changed', value: gitDiff.totalFiles, tooltip: 'Total number of files modified or added' },
              { label: 'Lines Added', value: zeroWhenNull(gitDiff.linesAdded), tooltip: 'Total lines added across all files' },
              { label: 'Lines Removed', value: zeroWhenNull(gitDiff.linesRemoved), tooltip: 'Total lines deleted across all files' },
              { label: 'Net Change', value: zeroWhenNull(gitDiff.netLines), tooltip: 'Lines added minus lines removed (growth or reduction)' },
            ]}
          />
          <Divider label="Navigation Efficiency" />
          <Cards
            cards={[
              { label: 'Lines Read / Changed', value: gitDiff.linesReadPerChanged, suffix: ':1', tooltip: 'Lines read per line changed - lower is better (efficient navigation)', metricId: 'lines-read-per-changed' },
              { label: 'Reads / File', value: gitDiff.readsPerFile, tooltip: 'Read operations per file changed - lower is better', metricId: 'reads-per-file' },
              { label: 'Lines/Min', value: gitDiff.linesPerMinute, tooltip: 'Code velocity - lines changed per minute', metricId: 'lines-per-minute' },
              { label: 'Lines/Tool', value: gitDiff.linesPerTool, tooltip: 'Lines changed per tool use - higher is better', metricId: 'lines-per-tool' },
            ]}
          />
        </MetricSection>
      )}
    </div>
  );
}

function NoMetrics({ onProcessSession, isProcessing }: Pick<MetricsTabProps, 'onProcessSession' | 'isProcessing'>) {
  return (
    <div className="flex flex-col items-center gap-3 rounded-lg bg-base-100 p-8 text-center shadow">
      <BarChart3 className="size-10 opacity-50" aria-hidden />
      <h2 className="text-lg font-semibold">No Metrics Available</h2>
      {onProcessSession ? (
        <>
          <p className="text-sm opacity-70">This session hasn't been processed yet. Process it to generate comprehensive metrics.</p>
          {isProcessing ? (
            <button type="button" disabled className="inline-flex items-center gap-2 rounded bg-primary px-4 py-2 text-primary-content opacity-60">
              <Loader2 className="size-4 animate-spin" aria-hidden /> Processing...
            </button>
          ) : (
            <button type="button" onClick={onProcessSession} className="rounded bg-primary px-4 py-2 text-primary-content">
              Process Session
            </button>
          )}
        </>
      ) : (
        <p className="text-sm opacity-70">This session does not have a transcript file. Metrics cannot be generated for metrics-only sessions.</p>
      )}
    </div>
  );
}

function YesNo({ yes }: { yes: boolean }) {
  return yes ? (
    <span className="rounded bg-success px-2 py-0.5 text-xs text-success-content">✓ Yes</span>
  ) : (
    <span className="rounded bg-base-300 px-2 py-0.5 text-xs">✗ No</span>
  );
}

function PracticeBox({ used, usedIcon, heading, yes, no, line }: { used: boolean; usedIcon: ReactNode; heading: string; yes: string; no: string; line: string | null }) {
  return (
    <div className="flex gap-3 rounded border border-base-300 p-3" data-testid={`practice-${heading}`}>
      {used ? usedIcon : <MinusCircle className="size-6 text-base-content/40" aria-hidden />}
      <div className="flex-1 space-y-1">
        <div className="flex items-center justify-between gap-2">
          <h4 className="text-sm font-semibold">{heading}</h4>
          <YesNo yes={used} />
        </div>
        <p className="text-xs opacity-70">{used ? yes : no}</p>
        {line && <p className="text-xs">{line}</p>}
      </div>
    </div>
  );
}

function AffirmationsBox({ count, phrases }: { count: number; phrases: string[] }) {
  return (
    <div className="flex gap-3 rounded border border-base-300 p-3">
      {count > 0 ? <AlertTriangle className="size-6 text-warning" aria-hidden /> : <CheckCircle2 className="size-6 text-success" aria-hidden />}
      <div className="flex-1 space-y-1">
        <div className="flex items-center justify-between gap-2">
          <h4 className="text-sm font-semibold">Over-the-Top Affirmations</h4>
          <span className={`rounded px-2 py-0.5 text-xs ${count > 0 ? 'bg-warning text-warning-content' : 'bg-success text-success-content'}`}>{count}</span>
        </div>
        <p className="text-xs opacity-70">{count === 0 ? 'Professional tone maintained' : `${count} excessive affirmations detected`}</p>
        {phrases.length > 0 && <p className="text-xs">Phrases: {phrases.join(', ')}</p>}
      </div>
    </div>
  );
}

const qualityCaption = (score: number) => (score >= 80 ? 'Excellent session quality' : score >= 60 ? 'Good session quality' : 'Room for improvement');

function Bullets({ items, bullet }: { items: string[]; bullet: string }) {
  return (
    <ul className="space-y-1 text-sm">
      {items.map((item) => (
        <li key={item} className="flex gap-2">
          <span className={bullet}>•</span>
          {item}
        </li>
      ))}
    </ul>
  );
}

const listOrText = (value: string[] | string | undefined) =>
  Array.isArray(value) ? (value.length > 0 ? <Bullets items={value} bullet="text-primary" /> : null) : value ? <p className="text-sm">{value}</p> : null;

function AiAssessmentCard({ summary, score, metadata }: { summary?: string | null; score?: number | null; metadata?: AiMetadata | null }) {
  const hasScore = score !== null && score !== undefined;
  if (!summary && !hasScore && !metadata) return null;
  const assessment = metadata?.['quality-assessment'];
  const intent = metadata?.['intent-extraction'];
  const improvements = assessment?.improvements ?? [];
  const strengths = assessment?.strengths ?? [];
  const technologies = intent?.technologies ? (Array.isArray(intent.technologies) ? intent.technologies : Object.values(intent.technologies)) : [];
  const challenges = listOrText(intent?.challenges);
  const secondaryGoals = listOrText(intent?.secondaryGoals);
  return (
    <MetricSection title="AI Assessment" subtitle="AI-generated quality analysis and session summary" icon={<Sparkles className={icon} />}>
      <div className="space-y-3">
        {(hasScore || summary) && (
          <div className="flex flex-col gap-4 rounded border border-base-300 p-3 md:flex-row">
            {hasScore && (
              <div className="shrink-0">
                <h4 className="text-xs opacity-70">Quality Score</h4>
                <p className={`text-3xl font-bold ${scoreColor(score)}`}>{score}%</p>
                <p className="text-xs opacity-70">{qualityCaption(score)}</p>
              </div>
            )}
            {summary && (
              <div>
                <h4 className="text-xs opacity-70">Summary</h4>
                <p className="text-sm">{summary}</p>
              </div>
            )}
          </div>
        )}
        {assessment && (improvements.length > 0 || strengths.length > 0) && (
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {improvements.length > 0 && (
              <div className="rounded border border-base-300 p-3">
                <h4 className="mb-2 text-sm font-semibold">Areas for Improvement</h4>
                <Bullets items={improvements} bullet="text-warning" />
              </div>
            )}
            {strengths.length > 0 && (
              <div className="rounded border border-base-300 p-3">
                <h4 className="mb-2 text-sm font-semibold">Strengths</h4>
                <Bullets items={strengths} bullet="text-success" />
              </div>
            )}
          </div>
        )}
        {intent && (
          <div className="space-y-2 rounded border border-base-300 p-3">
            <h4 className="text-sm font-semibold">Intent Extraction</h4>
            {intent.taskType && <Fact label="Task Type"><span className="rounded bg-primary/15 px-2 py-0.5 text-xs">{spaced(intent.taskType)}</span></Fact>}
            {intent.primaryGoal && <Fact label="Primary Goal"><p className="text-sm">{intent.primaryGoal}</p></Fact>}
            {technologies.length > 0 && (
              <Fact label="Technologies">
                <div className="flex flex-wrap gap-1">
                  {technologies.map((technology) => (
                    <span key={technology} className="rounded bg-base-200 px-2 py-0.5 text-xs">
                      {technology}
                    </span>
                  ))}
                </div>
              </Fact>
            )}
            {challenges && <Fact label="Challenges">{challenges}</Fact>}
            {secondaryGoals && <Fact label="Secondary Goals">{secondaryGoals}</Fact>}
          </div>
        )}
      </div>
    </MetricSection>
  );
}

const Fact = ({ label, children }: { label: string; children: ReactNode }) => (
  <div>
    <h5 className="text-xs opacity-70">{label}</h5>
    {children}
  </div>
);
