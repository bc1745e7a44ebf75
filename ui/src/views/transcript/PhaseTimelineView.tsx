// Stand-in until the phase timeline view lands: same name and props.
import type { PhaseAnalysis } from '../../ai/sessionPhaseAnalysisTask';

export function PhaseTimelineView({ phaseAnalysis }: { phaseAnalysis: PhaseAnalysis }) {
  return (
    <div className="rounded-lg bg-base-100 p-6 text-sm shadow" data-testid="phase-timeline">
      {phaseAnalysis.totalPhases} phases, {phaseAnalysis.totalSteps} steps
    </div>
  );
}
