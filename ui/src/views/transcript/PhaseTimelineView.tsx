// The session's phases as the AI analysis found them, in order, with their steps and durations.

import {
  Ban, CheckCircle2, Circle, ClipboardList, Flag, GitBranch, Handshake, Lightbulb, MessageSquare, Play, RotateCcw, Trophy, type LucideIcon,
} from 'lucide-react';
import type { PhaseAnalysis, SessionPhase } from '../../ai/sessionPhaseAnalysisTask';
import { ownEntry } from '../../lib/ownEntry';

interface PhaseStyle {
  Icon: LucideIcon;
  text: string;
  border: string;
}

const OTHER: PhaseStyle = { Icon: Circle, text: 'text-base-content/60', border: 'border-l-base-300' };
const PHASE_STYLES: Record<string, PhaseStyle> = {
  initial_specification: { Icon: MessageSquare, text: 'text-info', border: 'border-l-info' },
  analysis_planning: { Icon: Lightbulb, text: 'text-purple-500', border: 'border-l-purple-500' },
  plan_modification: { Icon: GitBranch, text: 'text-blue-500', border: 'border-l-blue-500' },
  plan_agreement: { Icon: Handshake, text: 'text-success', border: 'border-l-success' },
  execution: { Icon: Play, text: 'text-yellow-500', border: 'border-l-yellow-500' },
  interruption: { Icon: Ban, text: 'text-red-500', border: 'border-l-red-500' },
  task_assignment: { Icon: ClipboardList, text: 'text-cyan-500', border: 'border-l-cyan-500' },
  completion: { Icon: CheckCircle2, text: 'text-green-500', border: 'border-l-green-500' },
  correction: { Icon: RotateCcw, text: 'text-red-500', border: 'border-l-red-500' },
  final_completion: { Icon: Trophy, text: 'text-green-700', border: 'border-l-green-700' },
  other: OTHER,
};

const phaseName = (type: string) =>
  type
    .split('_')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');

/** "2h 5m", "12m" or "40s": the session's length. */
export function formatDuration(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  const minutes = Math.floor(seconds / 60);
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  if (minutes >= 1) return `${minutes}m`;
  return `${seconds}s`;
}

/** As `formatDuration`, but a phase under an hour keeps its seconds: "3m 20s". */
export function formatPhaseDuration(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  const minutes = Math.floor(seconds / 60);
  if (minutes >= 1 && minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return formatDuration(ms);
}

const startedAt = (timestamp: string) =>
  new Date(timestamp).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: true });

function Figure({ label, value }: { label: string; value: string | number }) {
  return (
    <div>
      <div className="text-xs opacity-60">{label}</div>
      <div className="text-xl font-semibold">{value}</div>
    </div>
  );
}

function PhaseCard({ phase }: { phase: SessionPhase }) {
  const { Icon, text, border } = ownEntry(PHASE_STYLES, phase.phaseType) ?? OTHER;
  return (
    <div className={`rounded-lg border-l-4 bg-base-100 p-3 shadow-sm ${border}`} data-testid="phase-card">
      <div className="flex items-center gap-2 font-semibold">
        <Icon size={16} className={text} aria-hidden />
        {phaseName(phase.phaseType)}
      </div>
      <div className="mt-1 flex flex-wrap gap-x-4 text-xs opacity-70">
        <span>
          Steps: {phase.startStep}-{phase.endStep} ({phase.stepCount} messages)
        </span>
        <span>Duration: {formatPhaseDuration(phase.durationMs)}</span>
        {phase.timestamp && <span>Started: {startedAt(phase.timestamp)}</span>}
      </div>
      <p className="mt-2 text-sm">{phase.summary}</p>
    </div>
  );
}

export function PhaseTimelineView({ analysis }: { analysis: PhaseAnalysis }) {
  return (
    <div className="flex flex-col gap-3">
      <div className="rounded-lg bg-base-100 p-4 shadow-sm">
        <h3 className="mb-2 flex items-center gap-2 font-semibold">
          <Flag size={16} aria-hidden /> Session Flow
        </h3>
        <div className="grid grid-cols-3 gap-4">
          <Figure label="Total Phases" value={analysis.totalPhases} />
          <Figure label="Total Steps" value={analysis.totalSteps} />
          <Figure label="Duration" value={formatDuration(analysis.sessionDurationMs)} />
        </div>
        {analysis.pattern && (
          <div className="mt-3 rounded bg-base-200 p-2">
            <div className="text-xs opacity-60">Pattern</div>
            <div className="font-mono text-sm">{analysis.pattern}</div>
          </div>
        )}
      </div>
      {analysis.phases.map((phase, index) => (
        <PhaseCard key={index} phase={phase} />
      ))}
    </div>
  );
}
