import type { ParsedMessage } from '../transcript/parsedSession';
import { BaseAiTask, messageText, toolName, userDisplayName, type AiTaskContext, type PromptValues, type TaskConfig } from './aiTask';
import { durationMinutes, isJsonObject } from './sessionReading';

export interface SessionPhase {
  phaseType: string;
  startStep: number;
  endStep: number;
  stepCount: number;
  summary: string;
  durationMs: number;
  timestamp?: string;
}

export interface PhaseAnalysis {
  phases: SessionPhase[];
  totalPhases: number;
  totalSteps: number;
  sessionDurationMs: number;
  pattern: string;
}

export const PHASE_PATTERN = `[Initial Specification] - The user describes what they want to accomplish
[Analysis & Planning] - The AI analyzes the requirements and creates a plan
[Plan Modification by User] - The user requests changes or clarifications to the plan
[Plan Agreement] - Both parties agree on the approach
[Execution] - The AI executes the plan, making changes
[Interruption] - The user interrupts or redirects the AI
[Task Assignment (parallel)] - Multiple tasks are being worked on simultaneously (optional phase)
[Completion] - The initial task is completed
[Correction] - Issues are found and need to be fixed (e.g., not working, not right)
[Final Completion] - All issues resolved and task is done`;

const PROMPT = `You are analyzing an AI coding agent session with {{userName}}. Your task is to break down the entire session into meaningful phases based on the flow of the conversation.

Session Details:
- Provider: {{provider}}
- Duration: {{durationMinutes}} minutes
- Message Count: {{messageCount}}
- Session Start: {{sessionStart}}
- Session End: {{sessionEnd}}

Expected Phase Pattern (use this as a guide, but adapt to what actually happened):
{{phasePattern}}

Full Session Transcript:
{{transcript}}

CRITICAL INSTRUCTIONS:
1. Analyze the ENTIRE transcript above
2. Identify distinct phases that actually occurred (not all phases may be present)
3. For each phase, determine:
   - The phase type (from the pattern or "other" if it doesn't fit)
   - Which message/step numbers (1-based index) belong to this phase
   - A brief summary (1-2 sentences) of what happened in this phase
   - Approximate duration of this phase in milliseconds
4. Phases should be sequential and non-overlapping
5. A phase can span multiple messages/steps
6. Return your analysis as a structured JSON object

Respond with a JSON object in this EXACT format:
{
  "phases": [
    {
      "phaseType": "initial_specification",
      "startStep": 1,
      "endStep": 3,
      "stepCount": 3,
      "summary": "User described wanting to add a new feature...",
      "durationMs": 120000,
      "timestamp": "2024-01-01T10:00:00Z"
    }
  ],
  "totalPhases": 5,
  "totalSteps": {{messageCount}},
  "sessionDurationMs": {{sessionDurationMs}},
  "pattern": "initial_specification -> analysis_planning -> execution -> completion"
}

Phase types must be one of:
- initial_specification
- analysis_planning
- plan_modification
- plan_agreement
- execution
- interruption
- task_assignment
- completion
- correction
- final_completion
- other

Always refer to the person as {{userName}} in your summaries.`;

const SCHEMA = {
  type: 'object',
  properties: {
    phases: {
      type: 'array',
      items: {
        type: 'object',
        properties: {
          phaseType: { type: 'string' },
          startStep: { type: 'number' },
          endStep: { type: 'number' },
          stepCount: { type: 'number' },
          summary: { type: 'string' },
          durationMs: { type: 'number' },
          timestamp: { type: 'string' },
        },
        required: ['phaseType', 'startStep', 'endStep', 'stepCount', 'summary', 'durationMs'],
      },
    },
    totalPhases: { type: 'number' },
    totalSteps: { type: 'number' },
    sessionDurationMs: { type: 'number' },
    pattern: { type: 'string' },
  },
  required: ['phases', 'totalPhases', 'totalSteps', 'sessionDurationMs', 'pattern'],
};

const STEP_TEXT_LIMIT = 1000;

const utc = (time: Date | undefined, missing: string) => (time && !Number.isNaN(time.getTime()) ? time.toISOString() : missing);

function step(message: ParsedMessage, number: number, userName: string): string {
  const speaker = message.type === 'user' ? userName : 'Assistant';
  const full = messageText(message);
  const shown = full.length > STEP_TEXT_LIMIT ? `${full.slice(0, STEP_TEXT_LIMIT)}... [truncated]` : full;
  const tool = message.type === 'assistant' || message.type === 'tool_use' ? toolName(message) : undefined;
  const tools = tool ? `\n  [Tools used: ${tool}]` : '';
  return `Step ${number} [${utc(message.timestamp, 'unknown')}] - ${speaker}:\n  ${shown}${tools}`;
}

/** The first failing phase ends the check. */
function checkedPhase(phase: unknown): SessionPhase {
  const p = isJsonObject(phase) ? phase : {};
  if (typeof p.phaseType !== 'string' || p.phaseType === '') throw new Error('Each phase must have a phaseType string');
  if (typeof p.startStep !== 'number' || typeof p.endStep !== 'number') throw new Error('Each phase must have startStep and endStep numbers');
  if (p.startStep > p.endStep) throw new Error('Phase startStep must be <= endStep');
  if (typeof p.summary !== 'string') throw new Error('Each phase must have a summary string');
  if (typeof p.durationMs !== 'number') throw new Error('Each phase must have a durationMs number');
  const checked: SessionPhase = {
    phaseType: p.phaseType,
    startStep: p.startStep,
    endStep: p.endStep,
    stepCount: (p.stepCount as number) || p.endStep - p.startStep + 1,
    summary: p.summary,
    durationMs: p.durationMs,
  };
  if (p.timestamp !== undefined && p.timestamp !== null) checked.timestamp = p.timestamp as string;
  return checked;
}

export class SessionPhaseAnalysisTask extends BaseAiTask<PhaseAnalysis> {
  readonly taskType = 'session-phase-analysis' as const;
  readonly name = 'Session Phase Analysis';
  readonly description = 'Analyze chat transcript and identify meaningful phases in the session flow';

  getConfig(): TaskConfig {
    return { taskType: this.taskType, prompt: PROMPT, responseFormat: { type: 'json', schema: SCHEMA } };
  }

  override canExecute(context: AiTaskContext): boolean {
    return super.canExecute(context) && (context.session?.messages.length ?? 0) >= 3;
  }

  prepareInput(context: AiTaskContext): PromptValues {
    const { session } = context;
    if (!session) throw new Error('Session data is required for phase analysis');
    const userName = userDisplayName(context.user);
    return {
      userName,
      provider: context.provider,
      durationMinutes: durationMinutes(session, 'Unknown'),
      messageCount: session.messages.length,
      sessionStart: utc(session.startTime, 'Unknown'),
      sessionEnd: utc(session.endTime, 'Unknown'),
      sessionDurationMs: session.duration || 0,
      phasePattern: PHASE_PATTERN,
      transcript: session.messages.map((message, index) => step(message, index + 1, userName)).join('\n\n'),
    };
  }

  override processOutput(output: unknown, context: AiTaskContext): PhaseAnalysis {
    if (!isJsonObject(output)) throw new Error('Phase analysis output must be an object');
    if (!Array.isArray(output.phases)) throw new Error('Phase analysis output must contain a phases array');
    const phases = output.phases.map(checkedPhase);
    return {
      phases,
      totalPhases: (output.totalPhases as number) || phases.length,
      totalSteps: (output.totalSteps as number) || (context.session?.messages.length ?? 0),
      sessionDurationMs: (output.sessionDurationMs as number) || (context.session?.duration ?? 0),
      pattern: typeof output.pattern === 'string' && output.pattern ? output.pattern : 'unknown',
    };
  }
}
