import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildMetricsRow } from '../metrics/metricsRow';
import type { SqlValue } from '../lib/native';
import type { DateFilter, SessionListOptions } from './sessionList';
import { QUERIES, queryNamed, type QueryName } from './registry';

// SQLite compiled to WebAssembly: the statements are compiled against the schema the native side
// migrates to, with no native build and offline.
interface Prepared {
  bind(params: SqlValue[]): void;
  step(): boolean;
  getColumnNames(): string[];
  free(): void;
}
interface Database {
  exec(sql: string): void;
  prepare(sql: string): Prepared;
}
type SqlJs = () => Promise<{ Database: new () => Database }>;
const initSqlJs = createRequire(import.meta.url)('sql.js') as SqlJs;

const MIGRATIONS = path.resolve(__dirname, '../../../migrations');

const NOW = new Date(2024, 2, 13, 15);
const FILTERS: DateFilter[] = [
  { option: 'all' },
  { option: 'last24hrs' },
  { option: 'today' },
  { option: 'yesterday' },
  { option: 'this-week' },
  { option: 'last-week' },
  { option: 'range', range: { from: '2024-03-01', to: '2024-03-10' } },
  { option: 'range', range: { from: '2024-03-01' } },
  { option: 'range', range: { to: '2024-03-10' } },
];
const LISTS: SessionListOptions[] = [{}, { provider: 'codex', projectId: 'p1' }, ...FILTERS.map((dateFilter) => ({ dateFilter }))];

/** The arguments each query is compiled with: every form of its statement. */
const SAMPLES: Record<QueryName, unknown[]> = {
  sessionList: [
    ...LISTS.map((options) => ({ options, now: NOW })),
    { options: {}, now: NOW, rows: { limit: 2000, offset: 0 } },
    { options: { provider: 'codex' }, now: NOW, rows: { limit: 2000, offset: 4000 } },
    { options: { dateFilter: FILTERS[3] }, now: NOW, rows: { sessionIds: ['a', 'b'] } },
  ],
  sessionListFirstPage: [
    { options: {}, now: NOW, size: 50 },
    { options: { projectId: 'p1', dateFilter: FILTERS[6] }, now: NOW, size: 50 },
  ],
  sessionRecord: [['s1']],
  sessionProject: [['s1']],
  sessionProvider: [['s1']],
  clearSyncFailure: [['s1']],
  latestSessionMetrics: [['s1']],
  insertMetricsRows: [[buildMetricsRow('s1', 'codex', [])], [buildMetricsRow('s1', 'codex', []), buildMetricsRow('s2', 'codex', [])]],
  markMetricsCompleted: [
    { at: 1, sessionIds: ['s1'] },
    { at: 1, sessionIds: ['s1', 's2', 's3'] },
  ],
  sessionGitFields: [['s1']],
  pendingSessions: [[]],
  sessionsToMeasure: [['s1'], ['s1', 's2']],
  dueForAi: [[3_000_000, 60_000, 0]],
  markAiFailed: [['s1']],
  storeAiResults: [['summary', 80, '{}', null, 1, 's1']],
};

let database: Database;
beforeAll(async () => {
  const { Database } = await initSqlJs();
  database = new Database();
  for (const file of readdirSync(MIGRATIONS).filter((name) => name.endsWith('.sql')).sort()) database.exec(readFileSync(path.join(MIGRATIONS, file), 'utf8'));
});

const cases = (Object.keys(QUERIES) as QueryName[]).flatMap((name) => (SAMPLES[name] ?? [undefined]).map((args, at) => [name, at, args] as const));

describe('named queries against the migrated schema', () => {
  it.each(cases)('%s, form %i, runs and gives the columns its decoder reads', (name, _at, args) => {
    expect(args, `no sample arguments for ${name}`).toBeDefined();
    const query = QUERIES[name];
    const { sql, params } = query.statement(args as never);
    expect(queryNamed(sql)).toBe(name);
    const prepared = database.prepare(sql);
    try {
      prepared.bind(params);
      prepared.step();
      expect(prepared.getColumnNames()).toEqual(expect.arrayContaining([...query.columns]));
    } finally {
      prepared.free();
    }
  });

  it('names no query for a statement of none', () => {
    expect(queryNamed('SELECT 1')).toBeUndefined();
  });
});
