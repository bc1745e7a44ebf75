// Finds the task-list snapshots an assistant wrote into a transcript and groups them into lists.

export type TodoStatus = 'pending' | 'in_progress' | 'completed';

export interface TodoItem {
  content: string;
  status: TodoStatus | string;
  activeForm: string;
}

export interface TodoUpdate {
  id: string;
  timestamp: string;
  todos: TodoItem[];
  messageIndex: number;
}

export interface EnrichedTodo extends TodoItem {
  startTime?: string;
  endTime?: string;
  durationMs?: number;
}

export interface TodoList {
  id: string;
  updates: TodoUpdate[];
  latestUpdate: TodoUpdate;
  enrichedTodos: EnrichedTodo[];
  firstSeen: string;
  lastSeen: string;
}

type Json = Record<string, unknown>;
const isRecord = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Lines that parse as JSON objects, each with its 1-based position among them. */
function jsonLines(text: string): [Json, number][] {
  const parsed: [Json, number][] = [];
  for (const raw of text.split('\n')) {
    if (raw.trim() === '') continue;
    try {
      const value: unknown = JSON.parse(raw);
      parsed.push([value as Json, parsed.length + 1]);
    } catch {
      // not JSON: passed over and not counted
    }
  }
  return parsed;
}

export interface TodoExtractor {
  providerName: string;
  extractTodos(text: string): TodoUpdate[];
}

export const TodoWriteExtractor: TodoExtractor = {
  providerName: 'claude-code',
  extractTodos(text) {
    return jsonLines(text).flatMap(([line, index]) => {
      const content = isRecord(line?.message) ? line.message.content : undefined;
      if (line?.type !== 'assistant' || !Array.isArray(content)) return [];
      return content
        .filter((block): block is Json => isRecord(block) && block.type === 'tool_use' && block.name === 'TodoWrite')
        .filter((block) => isRecord(block.input) && Array.isArray(block.input.todos))
        .map((block) => ({
          id: String(block.id),
          timestamp: String(line.timestamp),
          todos: (block.input as Json).todos as TodoItem[],
          messageIndex: index,
        }));
    });
  },
};

function planArguments(value: unknown): Json | undefined {
  if (typeof value !== 'string') return isRecord(value) ? value : undefined;
  try {
    const parsed: unknown = JSON.parse(value);
    return isRecord(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

export const UpdatePlanExtractor: TodoExtractor = {
  providerName: 'codex',
  extractTodos(text) {
    return jsonLines(text).flatMap(([line, index]) => {
      const payload = line?.payload;
      if (line?.type !== 'response_item' || !isRecord(payload)) return [];
      if (payload.type !== 'function_call' || payload.name !== 'update_plan') return [];
      const args = planArguments(payload.arguments);
      if (!args || !Array.isArray(args.plan)) return [];
      const todos = args.plan.filter(isRecord).map((entry) => ({
        content: String(entry.step ?? ''),
        status: String(entry.status ?? ''),
        activeForm: generateActiveForm(String(entry.step ?? '')),
      }));
      const id = typeof payload.call_id === 'string' ? payload.call_id : String(index);
      return [{ id, timestamp: String(line.timestamp), todos, messageIndex: index }];
    });
  },
};

const VERBS =
  'Inspect Assess Summarize Analyze Create Update Fix Implement Design Test Build Review Refactor Add Remove Modify Write Read Parse Validate Generate Configure Install Deploy Run Execute Check Verify Debug Optimize Migrate Convert Extract Merge Split Combine Format Clean Archive Restore Backup Sync Load Save Delete Fetch Send Receive Process Transform Compile Link Package Publish Download Upload'.split(
    ' ',
  );
const IRREGULAR: Record<string, string> = {
  Run: 'Running',
  Debug: 'Debugging',
  Split: 'Splitting',
  Format: 'Formatting',
  Backup: 'Backing up',
};

const ingForm = (word: string) => (word.toLowerCase().endsWith('e') ? word.slice(0, -1) : word) + 'ing';

export function generateActiveForm(step: string): string {
  const blank = step.indexOf(' ');
  const first = blank < 0 ? step : step.slice(0, blank);
  const rest = blank < 0 ? '' : step.slice(blank);
  if (VERBS.includes(first)) return (IRREGULAR[first] ?? ingForm(first)) + rest;
  if (first.length > 3) return ingForm(first) + rest;
  return step;
}

// The tool each extractor reads. Canonical lines name it in plain letters, so a text that does not
// contain the name has no snapshot of that extractor, and its lines need not be parsed.
const TOOL_NAMES = new Map<TodoExtractor, string>([
  [TodoWriteExtractor, 'TodoWrite'],
  [UpdatePlanExtractor, 'update_plan'],
]);

export function extractSessionTodos(text: string): TodoUpdate[] {
  if (text === '') return [];
  for (const [extractor, toolName] of TOOL_NAMES) {
    if (!text.includes(toolName)) continue;
    const found = extractor.extractTodos(text);
    if (found.length > 0) return found;
  }
  return [];
}

export function listKey(todos: TodoItem[]): string {
  if (todos.length === 0) return 'empty';
  let hash = 0;
  const content = String(todos[0].content);
  for (let i = 0; i < content.length; i++) hash = (Math.imul(hash, 31) + content.charCodeAt(i)) | 0;
  return Math.abs(hash).toString(36);
}

function enrich(item: TodoItem, all: TodoUpdate[]): EnrichedTodo {
  const firstWith = (status: string) =>
    all.find((update) => update.todos.find((todo) => todo.content === item.content)?.status === status)?.timestamp;
  const startTime = firstWith('in_progress');
  const endTime = firstWith('completed');
  const enriched: EnrichedTodo = { ...item, startTime, endTime };
  if (startTime && endTime) enriched.durationMs = Date.parse(endTime) - Date.parse(startTime);
  return enriched;
}

export function groupTodoLists(updates: TodoUpdate[]): TodoList[] {
  const byKey = new Map<string, TodoUpdate[]>();
  for (const update of updates) {
    const key = listKey(update.todos);
    byKey.set(key, [...(byKey.get(key) ?? []), update]);
  }
  const lists = [...byKey].map(([id, snapshots]): TodoList => {
    const latestUpdate = snapshots[snapshots.length - 1];
    return {
      id,
      updates: snapshots,
      latestUpdate,
      enrichedTodos: latestUpdate.todos.map((item) => enrich(item, updates)),
      firstSeen: snapshots[0].timestamp,
      lastSeen: latestUpdate.timestamp,
    };
  });
  return lists.sort((a, b) => Date.parse(b.lastSeen) - Date.parse(a.lastSeen));
}

export function formatDuration(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  if (seconds >= 3600) return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
  if (seconds >= 60) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${seconds}s`;
}
