import { useEffect, useState } from 'react';
import { onEvent, type RescanProgress } from '../../lib/native';

export const COMPLETE_LINGER_MS = 3000;

/** The latest scan progress of one provider; a completed scan's panel clears itself after 3 s. */
export function useRescanProgress(providerId: string, onComplete: () => void) {
  const [progress, setProgress] = useState<RescanProgress | null>(null);
  useEffect(() => {
    let clearTimer: number | undefined;
    const subscription = onEvent('rescan-progress', (payload) => {
      if (payload.provider !== providerId) return;
      window.clearTimeout(clearTimer);
      setProgress(payload);
      if (payload.phase === 'complete') {
        onComplete();
        clearTimer = window.setTimeout(() => setProgress(null), COMPLETE_LINGER_MS);
      }
    });
    return () => {
      window.clearTimeout(clearTimer);
      void subscription.then((unlisten) => unlisten());
    };
    // onComplete only flips page state; re-subscribing for it would drop payloads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [providerId]);
  return progress;
}

export function errorText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'Unknown error occurred';
}

/** Whole distance in words: "3 days", "about 1 hour", "less than a minute". */
export function distanceInWords(fromMs: number, nowMs = Date.now()): string {
  const minutes = Math.round(Math.abs(nowMs - fromMs) / 60_000);
  if (minutes < 1) return 'less than a minute';
  if (minutes < 45) return `${minutes} minute${minutes === 1 ? '' : 's'}`;
  const hours = Math.round(minutes / 60);
  if (minutes < 1440) return `about ${hours} hour${hours === 1 ? '' : 's'}`;
  const days = Math.round(minutes / 1440);
  if (days < 30) return `${days} day${days === 1 ? '' : 's'}`;
  const months = Math.round(days / 30);
  if (months < 12) return `${months} month${months === 1 ? '' : 's'}`;
  const years = Math.round(days / 365);
  return `about ${years} year${years === 1 ? '' : 's'}`;
}

export function timeAgo(text: string | null | undefined, nowMs = Date.now()): string {
  const time = text ? Date.parse(text) : Number.NaN;
  return Number.isNaN(time) ? 'Unknown' : `${distanceInWords(time, nowMs)} ago`;
}
