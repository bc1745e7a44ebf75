import { useQuery } from '@tanstack/react-query';
import { command, type LogEntry } from '../../lib/native';
import { ownEntry } from '../../lib/ownEntry';

export const LINE_COUNTS = [50, 100, 200, 500] as const;
const REFRESH_MS = 5000;

export function useProviderLogs(source: string, maxLines: number) {
  return useQuery({
    queryKey: ['provider-logs', source, maxLines],
    queryFn: () => command('get_provider_logs', { provider: source, maxLines }),
    enabled: source !== '',
    refetchInterval: REFRESH_MS,
  });
}

/** "YYYY-MM-DD HH:MM:SS" in UTC; a time that cannot be read is shown as it stands. */
export function shownTime(timestamp: string): string {
  const time = new Date(timestamp);
  if (Number.isNaN(time.getTime())) return timestamp;
  return time.toISOString().slice(0, 19).replace('T', ' ');
}

export function shownLevel(level: string): string {
  return level.toUpperCase().padEnd(5, ' ');
}

const LEVEL_COLOURS: Record<string, string> = {
  error: 'text-red-400',
  warn: 'text-yellow-400',
  warning: 'text-yellow-400',
  info: 'text-blue-400',
  debug: 'text-gray-500',
};

export function levelColour(level: string): string {
  return ownEntry(LEVEL_COLOURS, level.toLowerCase()) ?? 'text-gray-300';
}

export function shownDetails(entry: LogEntry): string | null {
  return entry.details === null || entry.details === undefined ? null : JSON.stringify(entry.details);
}
