import { BaseAiTask, messageText, userDisplayName, type AiTaskContext, type PromptValues, type TaskConfig } from './aiTask';
import { isJsonObject, listOrEmpty } from './sessionReading';

export const WORK_KINDS = ['feature_development', 'bug_fix', 'refactoring', 'learning', 'debugging', 'other'] as const;
export type WorkKind = (typeof WORK_KINDS)[number];

export interface SessionIntent {
  primaryGoal: string;
  secondaryGoals: string[];
  technologies: string[];
  challenges: string[];
  taskType: WorkKind;
}

const PROMPT = `You are analyzing an AI coding agent session to extract {{userName}}'s intents and goals.

{{userName}}'s Messages:
{{userMessages}}

Analyze these messages and extract:
1. Primary Goal: What is the main thing {{userName}} wanted to accomplish?
2. Secondary Goals: What other objectives did {{userName}} have?
3. Technical Context: What technologies/frameworks were mentioned?
4. Challenges: What difficulties or blockers did {{userName}} encounter?

Respond with a JSON object:
{
  "primaryGoal": "<main objective>",
  "secondaryGoals": ["<goal 1>", "<goal 2>"],
  "technologies": ["<tech 1>", "<tech 2>"],
  "challenges": ["<challenge 1>", "<challenge 2>"],
  "taskType": "<type of work: feature_development | bug_fix | refactoring | learning | debugging | other>"
}`;

const stringList = { type: 'array', items: { type: 'string' } };
const SCHEMA = {
  type: 'object',
  properties: {
    primaryGoal: { type: 'string' },
    secondaryGoals: stringList,
    technologies: stringList,
    challenges: stringList,
    taskType: { type: 'string', enum: [...WORK_KINDS] },
  },
  required: ['primaryGoal', 'taskType'],
};

export class IntentExtractionTask extends BaseAiTask<SessionIntent> {
  readonly taskType = 'intent-extraction' as const;
  readonly name = 'Intent Extraction';
  readonly description = 'Extract user intents and goals from session messages';

  getConfig(): TaskConfig {
    return { taskType: this.taskType, prompt: PROMPT, responseFormat: { type: 'json', schema: SCHEMA } };
  }

  override canExecute(context: AiTaskContext): boolean {
    return super.canExecute(context) && Boolean(context.session?.messages.some((m) => m.type === 'user'));
  }

  prepareInput(context: AiTaskContext): PromptValues {
    const { session } = context;
    if (!session) throw new Error('Session data is required for intent extraction');
    const entries = session.messages
      .filter((m) => m.type === 'user')
      .map((m, index) => [index + 1, messageText(m)] as const)
      .filter(([, text]) => text !== '')
      .map(([number, text]) => `[${number}] ${text}`);
    return {
      userName: userDisplayName(context.user),
      userMessages: entries.length ? entries.join('\n\n') : 'No user messages found',
    };
  }

  override processOutput(output: unknown): SessionIntent {
    if (!isJsonObject(output)) throw new Error('Intent extraction output must be an object');
    const { primaryGoal, taskType } = output;
    if (typeof primaryGoal !== 'string' || primaryGoal === '') throw new Error('Primary goal is required and must be a string');
    return {
      primaryGoal,
      secondaryGoals: listOrEmpty(output.secondaryGoals),
      technologies: listOrEmpty(output.technologies),
      challenges: listOrEmpty(output.challenges),
      taskType: (WORK_KINDS as readonly unknown[]).includes(taskType) ? (taskType as WorkKind) : 'other',
    };
  }
}
