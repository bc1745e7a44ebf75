import { describe, expect, it } from 'vitest';
import { extractSessionTodos, formatDuration, generateActiveForm, groupTodoLists, listKey, UpdatePlanExtractor } from './todos';

const at = (minutes: number) => new Date(Date.UTC(2026, 11, 1, 10, minutes)).toISOString();
const todoWrite = (id: string, minutes: number, todos: [string, string][]) =>
  JSON.stringify({
    type: 'assistant',
    timestamp: at(minutes),
    message: { role: 'assistant', content: [{ type: 'tool_use', id, name: 'TodoWrite', input: { todos: todos.map(([content, status]) => ({ content, status, activeForm: `${content}ing` })) } }] },
  });
const updatePlan = (args: unknown) =>
  JSON.stringify({ type: 'response_item', timestamp: at(0), payload: { type: 'function_call', name: 'update_plan', call_id: 'p1', arguments: args } });

describe('extractSessionTodos', () => {
  it('prefers TodoWrite snapshots and counts only JSON lines', () => {
    const text = ['not json', todoWrite('t1', 0, [['A', 'pending']]), '', updatePlan('{"plan":[{"step":"Fix it","status":"pending"}]}')].join('\n');
    expect(extractSessionTodos(text)).toMatchObject([{ id: 't1', messageIndex: 1 }]);
  });

  it('reads update_plan steps and drops calls whose arguments are not JSON', () => {
    expect(UpdatePlanExtractor.extractTodos(updatePlan('{"plan":[{"step":"Backup the db","status":"pending"}]}'))).toEqual([
      { id: 'p1', timestamp: at(0), todos: [{ content: 'Backup the db', status: 'pending', activeForm: 'Backing up the db' }], messageIndex: 1 },
    ]);
    expect(UpdatePlanExtractor.extractTodos(updatePlan('{plan'))).toEqual([]);
  });
});

describe('generateActiveForm', () => {
  it.each([
    ['Backup the db', 'Backing up the db'],
    ['Rename files', 'Renaming files'],
    ['Tidy up', 'Tidying up'],
    ['Run tests', 'Running tests'],
    ['Go home', 'Go home'],
    ['Write docs', 'Writing docs'],
  ])('%s', (step, form) => expect(generateActiveForm(step)).toBe(form));
});

describe('groupTodoLists', () => {
  const updates = extractSessionTodos(
    [
      todoWrite('a', 0, [['Plan', 'in_progress'], ['Build', 'pending']]),
      todoWrite('b', 1, [['Plan', 'in_progress'], ['Build', 'completed']]),
      todoWrite('c', 3, [['Plan', 'completed'], ['Build', 'completed']]),
      todoWrite('d', 4, [['Other', 'pending']]),
    ].join('\n'),
  );

  it('groups by first item, newest list first, with durations from the first in-progress to the first completed', () => {
    const lists = groupTodoLists(updates);
    expect(lists.map((list) => [list.updates.length, list.latestUpdate.id])).toEqual([[1, 'd'], [3, 'c']]);
    const [plan, build] = lists[1].enrichedTodos;
    expect(formatDuration(plan.durationMs!)).toBe('3m 0s');
    expect(build.durationMs).toBeUndefined();
  });

  it('keys an empty snapshot as "empty" and others by a base-36 hash', () => {
    expect(listKey([])).toBe('empty');
    expect(listKey([{ content: 'a', status: 'pending', activeForm: '' }])).toBe((97).toString(36));
  });

  it('formats durations', () => {
    expect([formatDuration(5000), formatDuration(3_780_000)]).toEqual(['5s', '1h 3m']);
  });
});
