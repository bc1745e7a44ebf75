import type { SessionListItem } from '../../data/sessionList';

export interface DurationPart {
  value: number;
  unit: string;
}

/** The summed duration as one or two value-unit pairs. */
export function totalDuration(sessions: Pick<SessionListItem, 'durationMs'>[]): DurationPart[] {
  const totalMs = sessions.reduce((sum, { durationMs }) => sum + (durationMs ?? 0), 0);
  if (totalMs === 0) return [{ value: 0, unit: 'min' }];
  const minutes = Math.floor(totalMs / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days > 0) return [{ value: days, unit: 'days' }, { value: hours % 24, unit: 'hrs' }];
  if (hours > 0) return [{ value: hours, unit: 'hours' }, { value: minutes % 60, unit: 'min' }];
  return [{ value: minutes, unit: 'minutes' }];
}
