import { CheckCircle, Clock, ListTodo } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { extractSessionTodos, formatDuration, groupTodoLists, type EnrichedTodo } from '../../transcript/todos';

const SHOW_ALL_KEY = 'sessionTodosShowAll';
const localTime = (stamp?: string) => (stamp ? new Date(stamp).toLocaleTimeString() : '');

function TodoCard({ todo }: { todo: EnrichedTodo }) {
  if (todo.status === 'completed')
    return (
      <div className="flex items-center gap-2 rounded border border-success bg-base-200 p-2" data-testid="todo-item">
        <CheckCircle size={14} className="text-success" />
        <span className="line-through opacity-60">{todo.content}</span>
        {todo.durationMs ? (
          <span className="flex items-center gap-1 text-xs opacity-70">
            <Clock size={12} />
            {formatDuration(todo.durationMs)}
            {todo.startTime && todo.endTime && ` • ${localTime(todo.startTime)} → ${localTime(todo.endTime)}`}
          </span>
        ) : null}
        <span className="badge badge-success badge-sm ml-auto">Done</span>
      </div>
    );
  if (todo.status === 'in_progress')
    return (
      <div className="flex items-center gap-2 rounded border-2 border-primary p-2 text-primary" data-testid="todo-item">
        <Clock size={14} />
        <div>
          <div className="font-bold">{todo.content}</div>
          <div className="text-xs italic">{todo.activeForm}</div>
        </div>
        <span className="badge badge-primary badge-sm ml-auto">Active</span>
      </div>
    );
  return (
    <div className="flex items-center gap-2 rounded border border-base-300 p-2" data-testid="todo-item">
      <ListTodo size={14} className="opacity-30" />
      <span className="opacity-40">{todo.content}</span>
    </div>
  );
}

export function TodosTab({ text }: { text: string }) {
  const [showAll, setShowAll] = useState(() => {
    const stored = localStorage.getItem(SHOW_ALL_KEY);
    return stored === null || stored === 'true';
  });
  useEffect(() => localStorage.setItem(SHOW_ALL_KEY, String(showAll)), [showAll]);
  const lists = useMemo(() => groupTodoLists(extractSessionTodos(text)), [text]);
  if (lists.length === 0)
    return (
      <div className="flex flex-col items-center gap-2 p-8 opacity-70" data-testid="todos-tab">
        <ListTodo size={32} />
        <div>No todos found</div>
        <div className="text-sm">This session didn&apos;t use TodoWrite tracking</div>
      </div>
    );
  const shownLists = showAll ? lists : lists.slice(0, 1);
  const items = shownLists.flatMap((list) => list.enrichedTodos);
  const completed = items.filter((t) => t.status === 'completed').length;
  const active = items.filter((t) => t.status === 'in_progress').length;
  const pending = items.filter((t) => t.status === 'pending').length;
  const percent = items.length ? Math.round((completed / items.length) * 100) : 0;
  return (
    <div className="flex flex-col gap-3" data-testid="todos-tab">
      <div className="rounded-lg bg-base-100 p-3 shadow-sm">
        <div className="flex items-center gap-2">
          <span className="badge gap-1"><CheckCircle size={12} />{`${completed} / ${items.length} completed`}</span>
          {active > 0 && <span className="badge badge-primary gap-1"><Clock size={12} />{`${active} in progress`}</span>}
          {pending > 0 && <span className="badge">{`${pending} pending`}</span>}
          {lists.length > 1 && (
            <button
              type="button"
              className="btn btn-xs ml-auto"
              title={showAll ? 'Show latest list only' : 'Show all todo lists'}
              onClick={() => setShowAll(!showAll)}
            >
              {showAll ? 'Latest Only' : `All ${lists.length} Lists`}
            </button>
          )}
        </div>
        <div className="mt-2 flex items-center gap-2">
          <progress className="progress progress-success" value={percent} max={100} />
          <span className="text-xs">{`${percent}%`}</span>
        </div>
      </div>
      {shownLists.map((list, position) => (
        <div key={list.id} className="flex flex-col gap-2">
          {showAll && lists.length > 1 && (
            <div className="flex text-sm font-semibold">
              <span>{`List ${lists.length - position}`}</span>
              <span className="ml-auto text-xs font-normal opacity-60">
                {`${list.updates.length} update${list.updates.length > 1 ? 's' : ''} •${new Date(list.firstSeen).toLocaleString()}`}
              </span>
            </div>
          )}
          {list.enrichedTodos.map((todo, index) => (
            <TodoCard key={index} todo={todo} />
          ))}
        </div>
      ))}
    </div>
  );
}
