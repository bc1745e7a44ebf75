// Every named query of the page, by name: what the test against the migrated schema runs, and how a
// test's fake database tells which query a statement came from.

import { sessionList, sessionListFirstPage } from './sessionList';
import { insertMetricsRows, latestSessionMetrics, markMetricsCompleted } from './sessionMetrics';
import { clearSyncFailure, sessionProject, sessionProvider, sessionRecord } from './sessionRecord';
import { dueForAi, markAiFailed, pendingSessions, sessionGitFields, sessionsToMeasure, storeAiResults } from './sessionWork';

export const QUERIES = {
  sessionList,
  sessionListFirstPage,
  sessionRecord,
  sessionProject,
  sessionProvider,
  clearSyncFailure,
  latestSessionMetrics,
  insertMetricsRows,
  markMetricsCompleted,
  sessionGitFields,
  pendingSessions,
  sessionsToMeasure,
  dueForAi,
  markAiFailed,
  storeAiResults,
} as const;

export type QueryName = keyof typeof QUERIES;

const ENTRIES = Object.entries(QUERIES) as [QueryName, { head: string }][];

/** The query whose statements begin as this one does, the longest beginning winning; undefined for a statement of no query. */
export function queryNamed(sql: string): QueryName | undefined {
  let found: [QueryName, number] | undefined;
  for (const [name, { head }] of ENTRIES) if (sql.startsWith(head) && (!found || head.length > found[1])) found = [name, head.length];
  return found?.[0];
}
