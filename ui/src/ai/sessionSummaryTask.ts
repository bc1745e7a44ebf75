import type { ParsedSession } from '../transcript/parsedSession';
import { durationMinutes, toolNames } from './sessionReading';
import { BaseAiTask, messageText, userDisplayName, type AiTaskContext, type PromptValues, type TaskConfig } from './aiTask';

const PROMPT = `You are analyzing an AI coding agent session. Generate a concise 2-3 sentence summary describing what {{userName}} was trying to accomplish and what actions the agent took.

Session Details:
- Provider: {{provider}}
- Duration: {{durationMinutes}} minutes
- Message Count: {{messageCount}}
- Tools Used: {{toolsUsed}}

{{userName}}'s Messages:
{{userMessages}}

Assistant Responses:
{{assistantResponses}}

Assistant Tool Actions:
{{assistantActions}}

Provide a clear, professional summary in 2-3 sentences. Always refer to the person as {{userName}}, not "the user".`;

const bulleted = (texts: string[], none: string) => (texts.length ? texts.map((text) => `- ${text}`).join('\n') : none);

/** Assistant responses: a structured content's non-empty text, a plain content's whole text. */
function assistantResponses(session: ParsedSession): string[] {
  return session.messages
    .filter((m) => m.type === 'assistant' && (typeof m.content === 'string' || m.content.text))
    .map(messageText);
}

export class SessionSummaryTask extends BaseAiTask<string> {
  readonly taskType = 'session-summary' as const;
  readonly name = 'Session Summary';
  readonly description = 'Generate a concise summary of the agent session';

  getConfig(): TaskConfig {
    return { taskType: this.taskType, prompt: PROMPT, responseFormat: { type: 'text' } };
  }

  override canExecute(context: AiTaskContext): boolean {
    return super.canExecute(context) && (context.session?.messages.length ?? 0) > 0;
  }

  prepareInput(context: AiTaskContext): PromptValues {
    const { session } = context;
    if (!session) throw new Error('Session data is required for summary task');
    const responses = assistantResponses(session);
    const tools = toolNames(session);
    const userTexts = session.messages.filter((m) => m.type === 'user').map(messageText).filter((text) => text !== '');
    return {
      userName: userDisplayName(context.user),
      provider: context.provider,
      durationMinutes: durationMinutes(session, 'Unknown'),
      messageCount: session.messages.length,
      toolsUsed: tools.length ? [...new Set(tools)].join(', ') : 'None',
      userMessages: bulleted(userTexts.slice(0, 10), 'No user messages found'),
      assistantResponses: bulleted(responses.slice(0, 10), 'No assistant responses found'),
      assistantActions: tools.length ? tools.slice(0, 20).join(', ') : 'No tool uses found',
    };
  }

  override processOutput(output: unknown): string {
    return String(output).trim();
  }
}
