import { queryNamed, type QueryName } from '../data/registry';
import type { Statement } from '../data/namedQuery';
import { sentCommands } from './render';

type Reply = { ok: true; value?: unknown } | { ok: false; error: string };
type QueryAnswer = (params: unknown[]) => Reply | Promise<Reply>;

/**
 * Answers `execute_sql` by the named query whose statement it is: a query without an answer gets no
 * rows, and a statement of no named query fails, as the page must send none.
 */
export function answerQueries(answers: Partial<Record<QueryName, QueryAnswer>>) {
  return ({ sql, params }: Record<string, unknown>): Reply | Promise<Reply> => {
    const name = queryNamed(String(sql));
    if (!name) return { ok: false, error: `No named query sends: ${String(sql)}` };
    return answers[name]?.(params as unknown[]) ?? { ok: true, value: [] };
  };
}

/** The statements a fetch mock received from these queries, in order. */
export function sentStatements(fetchMock: { mock: { calls: unknown[][] } }, ...names: QueryName[]): Statement[] {
  return sentCommands(fetchMock)
    .filter(({ cmd, args }) => cmd === 'execute_sql' && names.includes(queryNamed(String(args.sql))!))
    .map(({ args }) => args as unknown as Statement);
}

/** The names of the queries whose statements a fetch mock received, in order. */
export function sentQueryNames(fetchMock: { mock: { calls: unknown[][] } }): (QueryName | undefined)[] {
  return sentCommands(fetchMock)
    .filter(({ cmd }) => cmd === 'execute_sql')
    .map(({ args }) => queryNamed(String(args.sql)));
}
