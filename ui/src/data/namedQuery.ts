// A statement of the page by name: how it is built and what its rows become. Views, engine tasks
// and tests reach the database only through these, so a row is decoded in one place.

import { background, command, type SqlRow, type SqlValue } from '../lib/native';

export interface Statement {
  sql: string;
  params: SqlValue[];
}

/** A row as a decoder reads it: only the columns it names, any of them possibly missing. */
export type Row<C extends string> = { readonly [K in C]?: unknown };

export interface NamedQuery<Args, Result> {
  /** What every statement it builds starts with: the whole statement when it has one form. */
  readonly head: string;
  /** The columns its decoder reads; none for a write. */
  readonly columns: readonly string[];
  /** Sent with low priority: the background work's reads and writes must not hold a navigation's. */
  readonly background: boolean;
  statement(args: Args): Statement;
  decode(rows: SqlRow[]): Result;
}

interface QuerySpec<Args, C extends string, Result> {
  head: string;
  columns?: readonly C[];
  background?: boolean;
  statement: (args: Args) => Statement;
  decode: (rows: Row<C>[]) => Result;
}

/** A statement whose text changes with its arguments. */
export function builtQuery<Args, C extends string = never, Result = void>(spec: QuerySpec<Args, C, Result>): NamedQuery<Args, Result> {
  return { columns: [], background: false, ...spec };
}

/** A statement of one text; its arguments are its parameters. */
export function fixedQuery<Params extends SqlValue[], C extends string = never, Result = void>(
  sql: string,
  spec: Omit<QuerySpec<Params, C, Result>, 'head' | 'statement'>,
): NamedQuery<Params, Result> {
  return builtQuery({ ...spec, head: sql, statement: (params) => ({ sql, params }) });
}

export const ignoreRows = () => undefined;

/** Each row decoded. */
export const eachRow =
  <C extends string, T>(decode: (row: Row<C>) => T) =>
  (rows: Row<C>[]): T[] =>
    rows.map(decode);

/** The first row decoded, or null when there is none. */
export const firstRow =
  <C extends string, T>(decode: (row: Row<C>) => T) =>
  (rows: Row<C>[]): T | null =>
    rows.length === 0 ? null : decode(rows[0]);

/** Sends the query's statement and decodes its rows. */
export async function runQuery<Args, Result>(query: NamedQuery<Args, Result>, args: Args): Promise<Result> {
  const statement = query.statement(args);
  const rows = query.background ? await background.command('execute_sql', statement) : await command('execute_sql', statement);
  return query.decode(rows);
}
