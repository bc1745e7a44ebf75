import type { ParsedSession } from '../transcript/parsedSession';
import { BaseAiTask, messageText, toolName, userDisplayName, type AiTaskContext, type PromptValues, type TaskConfig } from './aiTask';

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

/** Assistant texts and tool names, from the assistant messages and then the tool-use messages. */
function assistantActivity(session: ParsedSession): { responses: string[]; tools: string[] } {
  const responses: string[] = [];
  const tools: string[] = [];
  for (const message of session.messages.filter((m) => m.type === 'assistant')) {
    if (typeof message.content === 'string') responses.push(message.content);
    else if (message.content.text) responses.push(message.content.text);
    const tool = toolName(message);
    if (tool) tools.push(tool);
  }
  for (const message of session.messages.filter((m) => m.type === 'tool_use')) {
    const tool = toolName(message);
    if (tool) tools.push(tool);
  }
  return { responses, tools };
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
    const { responses, tools } = assistantActivity(session);
    const userTexts = session.messages.filter((m) => m.type === 'user').map(messageText).filter((text) => text !== '');
    const duration = session.duration;
    return {
      userName: userDisplayName(context.user),
      provider: context.provider,
      durationMinutes: duration ? Math.round(duration / 60000) : 'Unknown',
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
