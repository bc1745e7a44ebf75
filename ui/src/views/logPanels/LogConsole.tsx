import type { UseQueryResult } from '@tanstack/react-query';
import type { LogEntry } from '../../lib/native';
import { levelColour, LINE_COUNTS, shownDetails, shownLevel, shownTime } from './logs';

export function LineCountSelect({ value, onChange }: { value: number; onChange: (count: number) => void }) {
  return (
    <select
      aria-label="Lines"
      value={value}
      onChange={(event) => onChange(Number(event.target.value))}
      className="rounded border border-base-300 bg-base-100 px-2 py-1 text-sm"
    >
      {LINE_COUNTS.map((count) => (
        <option key={count} value={count}>
          {count} lines
        </option>
      ))}
    </select>
  );
}

function LogLine({ entry }: { entry: LogEntry }) {
  const details = shownDetails(entry);
  return (
    <div className="flex gap-3 whitespace-pre" data-testid="log-line">
      <span className="text-gray-400">{shownTime(entry.timestamp)}</span>
      <span className={levelColour(entry.level)}>{shownLevel(entry.level)}</span>
      <span className="w-28 shrink-0 truncate text-purple-300">{entry.provider}</span>
      <span className="whitespace-pre-wrap text-gray-100">
        {entry.message}
        {details && <span className="ml-2 text-gray-500">{details}</span>}
      </span>
    </div>
  );
}

/** The console area, its error box and the footer, for one log read. */
export function LogConsole({ logs, fill }: { logs: UseQueryResult<LogEntry[]>; fill: boolean }) {
  if (logs.error) {
    return <div role="alert" className="rounded-lg bg-error/10 p-4 text-error">Failed to load logs: {String(logs.error.message)}</div>;
  }
  const lines = logs.data ?? [];
  return (
    <>
      <div className={`overflow-auto rounded-lg bg-black p-3 font-mono text-xs ${fill ? 'min-h-0 flex-1' : 'max-h-96'}`} data-testid="log-console">
        {lines.length === 0 ? (
          <p className="text-gray-400">{logs.isLoading ? 'Loading logs...' : 'No logs available'}</p>
        ) : (
          lines.map((entry, index) => <LogLine key={index} entry={entry} />)
        )}
      </div>
      {lines.length > 0 && <p className="mt-2 text-xs opacity-70">Showing {lines.length} most recent log entries</p>}
    </>
  );
}
