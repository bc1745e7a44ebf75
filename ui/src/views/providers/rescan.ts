import { useEffect, useEffectEvent, useState } from 'react';
import { command, onEvent, type RescanProgress } from '../../lib/native';
import { useToast } from '../../stores/toastStore';

export const COMPLETE_LINGER_MS = 3000;
const CLEAR_TO_SCAN_MS = 500;

/** The latest scan progress of one provider; a completed scan's panel clears itself after 3 s. */
export function useRescanProgress(providerId: string, onComplete: () => void) {
  const [progress, setProgress] = useState<RescanProgress | null>(null);
  // An effect event: re-subscribing for a new callback could drop payloads.
  const completed = useEffectEvent(onComplete);
  useEffect(() => {
    let clearTimer: number | undefined;
    const subscription = onEvent('rescan-progress', (payload) => {
      if (payload.provider !== providerId) return;
      window.clearTimeout(clearTimer);
      setProgress(payload);
      if (payload.phase === 'complete') {
        completed();
        clearTimer = window.setTimeout(() => setProgress(null), COMPLETE_LINGER_MS);
      }
    });
    return () => {
      window.clearTimeout(clearTimer);
      void subscription.then((unlisten) => unlisten());
    };
  }, [providerId]);
  return progress;
}

/** Rescan, and Clear & Rescan after its confirmation, of one provider, with the scan's progress. */
export function useRescanActions(providerId: string) {
  const toast = useToast();
  const [scanning, setScanning] = useState(false);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const progress = useRescanProgress(providerId, () => setScanning(false));

  const rescan = async () => {
    try {
      await command('scan_historical_sessions', { providerId });
    } catch (error) {
      toast.error(`Failed to start rescan: ${errorText(error)}`);
      setScanning(false);
    }
  };

  const clearAndRescan = async () => {
    setConfirmingClear(false);
    setScanning(true);
    try {
      await command('clear_provider_sessions', { providerId });
    } catch (error) {
      toast.error(`Failed to clear sessions: ${errorText(error)}`);
      setScanning(false);
      return;
    }
    window.setTimeout(() => void rescan(), CLEAR_TO_SCAN_MS);
  };

  return {
    scanning,
    progress,
    startRescan: () => {
      setScanning(true);
      void rescan();
    },
    confirmingClear,
    askToClear: () => setConfirmingClear(true),
    cancelClear: () => setConfirmingClear(false),
    clearAndRescan: () => void clearAndRescan(),
  };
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
