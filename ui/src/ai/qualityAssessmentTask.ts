import { BaseAiTask, messageText, userDisplayName, type AiTaskContext, type PromptValues, type TaskConfig } from './aiTask';
import { durationMinutes, isJsonObject, listOrEmpty, toolNames } from './sessionReading';

export interface QualityAssessment {
  score: number;
  reasoning: string;
  strengths: string[];
  improvements: string[];
}

const PROMPT = `You are evaluating the quality of an AI coding agent session with {{userName}}. Quality is determined by how well {{userName}} set up the AI for success through effective collaboration practices. Provide a score from 0-100:

Session Details:
- Provider: {{provider}}
- Duration: {{durationMinutes}} minutes
- Message Count: {{messageCount}}
- User Interruptions: {{interruptionCount}}
- Tools Used: {{toolCount}}
- Errors: {{errorCount}}

Consider these factors (what {{userName}} can control):
1. Context Quality: Did {{userName}} provide comprehensive upfront context (file paths, technical details, relevant code)?
2. Prompt Clarity: Were instructions specific, actionable, and technical (not vague)?
3. Steering Effectiveness: Did {{userName}}'s interruptions/corrections keep the AI on track effectively?
4. Process Discipline: Did {{userName}} use available tools well (plan mode, todo tracking, iterative refinement)?
5. Efficiency Indicators: Low error count and read/write ratio suggest {{userName}} provided excellent context and documentation.

Note: Errors are normal AI exploration - fewer errors indicate better upfront context was provided. Some interruptions show effective steering. Focus on what {{userName}} did to enable AI success.

Respond with a JSON object containing:
{
  "score": <number 0-100>,
  "reasoning": "<brief explanation focusing on context quality and collaboration practices>",
  "strengths": ["<what {{userName}} did well to enable AI success>", "<another strength>"],
  "improvements": ["<how {{userName}} could improve context/prompts>", "<another improvement>"]
}`;

const SCHEMA = {
  type: 'object',
  properties: {
    score: { type: 'number', minimum: 0, maximum: 100 },
    reasoning: { type: 'string' },
    strengths: { type: 'array', items: { type: 'string' } },
    improvements: { type: 'array', items: { type: 'string' } },
  },
  required: ['score', 'reasoning'],
};

export class QualityAssessmentTask extends BaseAiTask<QualityAssessment> {
  readonly taskType = 'quality-assessment' as const;
  readonly name = 'Quality Assessment';
  readonly description = 'Evaluate session quality and provide a score';

  getConfig(): TaskConfig {
    return { taskType: this.taskType, prompt: PROMPT, responseFormat: { type: 'json', schema: SCHEMA } };
  }

  override canExecute(context: AiTaskContext): boolean {
    return super.canExecute(context) && (context.session?.messages.length ?? 0) > 0;
  }

  prepareInput(context: AiTaskContext): PromptValues {
    const { session } = context;
    if (!session) throw new Error('Session data is required for quality assessment');
    const { messages } = session;
    return {
      userName: userDisplayName(context.user),
      provider: context.provider,
      durationMinutes: durationMinutes(session, 0),
      messageCount: messages.length,
      interruptionCount: messages.filter((m, i) => i > 0 && m.type === 'user' && messages[i - 1].type === 'user').length,
      toolCount: new Set(toolNames(session)).size,
      errorCount: messages.filter((m) => /error|failed|exception/.test(messageText(m).toLowerCase())).length,
    };
  }

  override processOutput(output: unknown): QualityAssessment {
    if (!isJsonObject(output)) throw new Error('Quality assessment output must be an object');
    const { score } = output;
    if (typeof score !== 'number' || score < 0 || score > 100) throw new Error('Quality score must be a number between 0 and 100');
    return {
      score,
      reasoning: typeof output.reasoning === 'string' ? output.reasoning : '',
      strengths: listOrEmpty(output.strengths),
      improvements: listOrEmpty(output.improvements),
    };
  }
}
