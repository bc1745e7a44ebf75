// The whole native interface of the page, typed: every command, plugin operation and event it
// uses. Views call `command(...)`, `plugin(...)` and `onEvent(...)`; only ipc.ts knows the transport.
import { invoke, invokeUnread, listen, type Unlisten } from './ipc';
import type { UnreadReply } from './ipcReply';

export { BridgeTokenError, onReconnect, runningShell } from './ipc';

export interface SessalinkConfig {
  apiKey: string | null;
  serverUrl: string | null;
  username: string | null;
  name: string | null;
  avatarUrl: string | null;
  tenantId: string | null;
  tenantName: string | null;
}

export type ProjectSelection = 'ALL' | 'SELECTED';
export type SyncMode = 'Nothing' | 'Metrics Only' | 'Transcript and Metrics';

export interface ProviderConfig {
  enabled: boolean;
  homeDirectory: string;
  projectSelection: ProjectSelection;
  selectedProjects: string[];
  lastScanned: string | null;
  syncMode: SyncMode | string;
}

export interface ProjectInfo {
  name: string;
  path: string;
  lastModified: string;
}

export interface WatcherStatus {
  is_running: boolean;
  pending_uploads?: number;
  processing_uploads?: number;
  failed_uploads?: number;
  active_sessions?: number;
  warning?: string;
}

export interface LogEntry {
  timestamp: string;
  level: string;
  provider: string;
  message: string;
  details: unknown;
}

export interface UploadQueueItem {
  id: string;
  provider: string;
  project_name: string;
  file_path: string;
  file_name: string;
  queued_at: string;
  retry_count: number;
  next_retry_at?: string | null;
  last_error?: string | null;
  file_hash?: string | null;
  file_size: number;
  session_id?: string | null;
  cwd?: string | null;
}

export interface UploadQueueStatus {
  pending: number;
  processing: number;
  failed: number;
}

export interface UploadQueueItems {
  pending: UploadQueueItem[];
  failed: UploadQueueItem[];
}

export interface ProjectSummary {
  id: string;
  name: string;
  githubRepo: string | null;
  cwd: string;
  type: string | null;
  createdAt: number;
  updatedAt: number;
  sessionCount: number;
}

export type SqlValue = string | number | boolean | null;

export type SessionContent = { content: string } | { error: string };
export type SqlRow = Record<string, unknown>;

type NoArgs = Record<string, never>;

/** Every command of the native side that the page calls: its arguments and its result. */
export type Commands = {
  load_config_command: [NoArgs, SessalinkConfig];
  login_command: [{ serverUrl: string }, null];
  logout_command: [NoArgs, null];
  log_updater_event_command: [{ level: 'INFO' | 'WARN' | 'ERROR'; message: string; details: unknown }, null];
  check_directory_exists: [{ path: string }, boolean];
  load_provider_config_command: [{ providerId: string }, ProviderConfig];
  save_provider_config_command: [{ providerId: string; config: ProviderConfig }, null];
  scan_projects_command: [{ providerId: string; directory: string }, ProjectInfo[]];
  get_provider_logs: [{ provider: string; maxLines: number }, LogEntry[]];
  load_setup_instructions_command: [{ fileName: string }, string];
  scan_historical_sessions: [{ providerId: string }, unknown[]];
  clear_provider_sessions: [{ providerId: string }, unknown];
  execute_sql: [{ sql: string; params: SqlValue[] }, SqlRow[]];
  get_session_content: [{ provider: string; filePath: string; sessionId: string }, string];
  /** Each session's text or failure, in order, as `get_session_content` gives them. */
  get_session_contents: [{ filePaths: string[]; sessionIds: string[] }, SessionContent[]];
  get_session_git_diff: [
    {
      cwd: string;
      firstCommitHash: string;
      latestCommitHash: string | null;
      isActive: boolean;
      sessionStartTime?: number | null;
      sessionEndTime?: number | null;
    },
    unknown[],
  ];
  scan_context_files: [{ cwd: string }, unknown[]];
  scan_claude_files: [{ cwd: string }, unknown[]];
  quick_rate_session: [{ sessionId: string; rating: string }, null];
  get_all_projects: [NoArgs, ProjectSummary[]];
  get_project_by_id: [{ projectId: string }, ProjectSummary | null];
  open_folder_in_os: [{ path: string }, null];
  get_upload_queue_items: [NoArgs, UploadQueueItems];
  get_upload_queue_status: [NoArgs, UploadQueueStatus];
  retry_single_upload: [{ itemId: string }, null];
  remove_queue_item: [{ itemId: string }, null];
  retry_failed_uploads: [NoArgs, null];
  clear_failed_uploads: [NoArgs, null];
} & { [watcher: `get_${string}_watcher_status`]: [NoArgs, WatcherStatus] } & {
  [watcher: `start_${string}_watcher`]: [{ projects: string[] }, null];
} & { [watcher: `stop_${string}_watcher`]: [NoArgs, null] };

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C][0];
export type CommandResult<C extends CommandName> = Commands[C][1];

type ArgsParam<A> = A extends NoArgs ? [args?: A] : [args: A];

export function command<C extends CommandName>(name: C, ...args: ArgsParam<CommandArgs<C>>): Promise<CommandResult<C>> {
  return invoke<CommandResult<C>>(name, args[0] ?? {});
}

/** Sends a command whose reply a worker reads (`readTextReply`): a transcript of megabytes. */
export function commandUnread<C extends CommandName>(name: C, ...args: ArgsParam<CommandArgs<C>>): Promise<UnreadReply> {
  return invokeUnread(name, args[0] ?? {});
}

/**
 * The commands of work the page does in the background (the metrics engine), sent with low
 * priority: a thousand sessions' reads and writes must not hold a navigation's reads behind them.
 */
export const background = {
  command<C extends CommandName>(name: C, args: CommandArgs<C>): Promise<CommandResult<C>> {
    return invoke<CommandResult<C>>(name, args, true);
  },
  /** Its text arrives as plain text, which the metrics workers split at line feeds as it comes, with nothing to unescape. */
  commandUnread<C extends CommandName>(name: C, args: CommandArgs<C>): Promise<UnreadReply> {
    return invokeUnread(name, args, { background: true, plainText: true });
  },
};

/** A release that the update check found; the download needs it back. */
export interface UpdateRelease {
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export interface FetchRequest {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

export interface FetchResponse {
  status: number;
  url: string;
  headers: Record<string, string>;
  body: string;
}

export interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** The shell's plugin operations that the page calls. */
export type Plugins = {
  'sql|load': [{ db: string }, string];
  'app|version': [NoArgs, string];
  'updater|check': [NoArgs, UpdateRelease | null];
  'updater|download_and_install': [NoArgs, null];
  'process|restart': [NoArgs, null];
  'window|set_theme': [{ theme: 'light' | 'dark' }, null];
  'opener|open_url': [{ url: string }, null];
  'dialog|open': [DialogOptions, string | string[] | null];
  'http|fetch': [FetchRequest, FetchResponse];
  'credentials|get': [{ key: string }, string | null];
  'credentials|set': [{ key: string; value: string }, null];
  'credentials|delete': [{ key: string }, null];
};

export type PluginOperation = keyof Plugins;

export function plugin<P extends PluginOperation>(
  operation: P,
  ...args: ArgsParam<Plugins[P][0]>
): Promise<Plugins[P][1]> {
  return invoke<Plugins[P][1]>(`plugin:${operation}`, args[0] ?? {});
}

/** The download's progress, pushed while `updater|download_and_install` runs. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface RescanProgress {
  provider: string;
  phase: string;
  current: number;
  total: number;
  message: string;
  /** On completion, when files were left out: how many and why, in one line. */
  skipped?: string;
}

/** The events the page listens to, with their payloads. */
export type Events = {
  'config-changed': null;
  'session-updated': string;
  'session-synced': string;
  'session-sync-failed': string;
  'rescan-progress': RescanProgress;
  'updater-download-progress': DownloadEvent;
};

export type EventName = keyof Events;

export function onEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  return listen(event, (payload) => handler(payload as Events[E]));
}
