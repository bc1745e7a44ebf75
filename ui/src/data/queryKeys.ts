// The query-cache keys of what the page reads from the database, for the views that read and the
// tasks that make them stale alike. A shorter key stands for every longer one that begins with it.

import type { DateFilter } from './sessionList';

export const QUERY_SCOPES = {
  sessionLists: 'local-sessions',
  sessionMetadata: 'session-metadata',
  sessionMetrics: 'session-metrics',
  sessionProject: 'session-project',
  sessionContent: 'session-content',
} as const;

export const queryKeys = {
  /** Every session list. */
  sessionLists: [QUERY_SCOPES.sessionLists] as const,
  sessionList: (provider: string | undefined, projectId: string | undefined, dateFilter: DateFilter | undefined) =>
    [QUERY_SCOPES.sessionLists, provider, projectId, dateFilter] as const,
  sessionListFirstPage: (provider: string | undefined, projectId: string | undefined, dateFilter: DateFilter | undefined, size: number | undefined) =>
    [...queryKeys.sessionList(provider, projectId, dateFilter), 'first-page', size] as const,
  /** One session's record, or without an id every session's. */
  sessionMetadata: (...sessionId: [] | [string | undefined]) => [QUERY_SCOPES.sessionMetadata, ...sessionId] as const,
  sessionMetrics: (sessionId: string | undefined) => [QUERY_SCOPES.sessionMetrics, sessionId] as const,
  sessionProject: (sessionId: string | undefined) => [QUERY_SCOPES.sessionProject, sessionId] as const,
  /** One session's transcript reads: every one of the session, or of one file of it, or one read. */
  sessionContent: (
    ...key: [sessionId: string | undefined] | [sessionId: string | undefined, provider: string | undefined, filePath: string | undefined, options?: { validate: boolean }]
  ) => [QUERY_SCOPES.sessionContent, ...key] as const,
};

export type SessionListKey = ReturnType<typeof queryKeys.sessionList>;
