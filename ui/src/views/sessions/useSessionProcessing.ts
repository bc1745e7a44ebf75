import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../../lib/errorMessage';
import { ENGINE_BATCHES, sessionRecompute } from '../../engine/coreMetricsScheduler';
import { Bursts } from '../../lib/bursts';
import { useToast } from '../../stores/toastStore';
import type { ProcessingMode } from '../processing/ProcessingModeDialog';
import { OUTCOME_MESSAGES, runSessionProcessing, useAiProcessor } from '../sessionList/sessionActions';
import { invalidateLocalSessions, refreshSessions } from '../sessionList/sessionList';
import type { SessionListItem } from '../../data/sessionList';
import { bulkToast, runAllAtOnce, runBulk } from './bulkProcessing';

type ProcessingDialog = { kind: 'mode' } | { kind: 'confirm'; candidates: SessionListItem[] } | null;

/** Processes one session of a core run: its metrics only, as the engine computes them. */
function coreMetricsOf(recompute: (sessionId: string, signal: AbortSignal) => Promise<boolean>, done: (sessionId: string) => void) {
  return async ({ sessionId }: SessionListItem, signal: AbortSignal) => {
    if (!(await recompute(sessionId, signal))) throw new Error(`Session ${sessionId} not found in database`);
    done(sessionId);
  };
}

/** Processing of one session from its card, and of a selection or the whole list in a bulk run. */
export function useSessionProcessing(sessions: SessionListItem[], refresh: () => Promise<unknown>) {
  const toast = useToast();
  const queryClient = useQueryClient();
  const ai = useAiProcessor();
  const [selectionMode, setSelectionMode] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [mode, setMode] = useState<ProcessingMode>('full');
  const [bulk, setBulk] = useState<{ current: number; total: number } | null>(null);
  const run = useRef<AbortController | null>(null);
  const [processingId, setProcessingId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<ProcessingDialog>(null);

  // Leaving the page ends a bulk run after the sessions in progress.
  useEffect(() => () => run.current?.abort(), []);

  const processOne = async (session: SessionListItem, quiet: boolean, runMode: ProcessingMode = 'full', refreshed: () => unknown = refresh) => {
    setProcessingId(session.sessionId);
    try {
      const outcome = await runSessionProcessing({ ...session, mode: runMode, ai });
      await refreshed();
      if (!quiet) toast.success(OUTCOME_MESSAGES[outcome]);
    } catch (failure) {
      console.error('Failed to process session:', failure);
      if (!quiet) toast.error(`Failed to process session: ${errorMessage(failure)}`);
      else throw failure;
    } finally {
      setProcessingId(null);
    }
  };

  const endSelection = () => {
    setSelectionMode(false);
    setSelected(new Set());
  };

  const startBulk = async (runMode: ProcessingMode, list: SessionListItem[]) => {
    const controller = new AbortController();
    run.current = controller;
    const { signal } = controller;
    setBulk({ current: 0, total: list.length });
    // The lists read again the rows of the sessions done together, not once a session.
    const refreshes = new Bursts<string>((sessionIds) => refreshSessions(queryClient, sessionIds));
    const onProgress = (current: number) => setBulk({ current, total: list.length });
    // A core run hands every session to the engine at once, as a scan's sessions are: a session
    // waiting for its row's write held back the next one.
    const result =
      runMode === 'core'
        ? await runAllAtOnce(list, { signal, onProgress, process: coreMetricsOf(sessionRecompute(ENGINE_BATCHES), (sessionId) => refreshes.add(sessionId)) })
        : await runBulk(list, {
            mode: runMode,
            withAi: ai.hasApiKey(),
            cancelled: () => signal.aborted,
            onProgress,
            process: (session) => processOne(session, true, runMode, () => refreshes.add(session.sessionId)),
          });
    refreshes.stop();
    setBulk(null);
    endSelection();
    await refresh();
    const { type, message } = bulkToast(runMode, result);
    toast[type](message);
  };

  const cancelBulk = () => {
    run.current?.abort();
    setBulk(null);
    setProcessingId(null);
    endSelection();
    void invalidateLocalSessions(queryClient);
  };

  const processSelected = () => {
    const chosen = sessions.filter(({ sessionId }) => selected.has(sessionId));
    const candidates = mode === 'full' ? chosen.filter(({ processingStatus }) => processingStatus !== 'completed') : chosen;
    if (candidates.length === 0) {
      toast.info(mode === 'core' ? 'No sessions selected.' : 'No sessions selected or all selected sessions already have AI processing.');
      return;
    }
    setDialog({ kind: 'confirm', candidates });
  };

  const processAll = () => {
    if (sessions.length === 0) return toast.info('No sessions found.');
    setDialog({ kind: 'mode' });
  };

  const chooseMode = (chosenMode: ProcessingMode) => {
    setDialog(null);
    const list = chosenMode === 'core' ? sessions : sessions.filter(({ processingStatus }) => processingStatus !== 'completed');
    if (list.length === 0) return toast.info('All sessions already processed.');
    setMode(chosenMode);
    setSelected(new Set(list.map(({ sessionId }) => sessionId)));
    setSelectionMode(true);
    void startBulk(chosenMode, list);
  };

  const confirmRun = (candidates: SessionListItem[]) => {
    setDialog(null);
    void startBulk(mode, candidates);
  };

  const cancelRun = () => {
    setDialog(null);
    setBulk(null);
    setProcessingId(null);
    void invalidateLocalSessions(queryClient);
  };

  const toggle = (sessionId: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(sessionId)) next.add(sessionId);
      return next;
    });

  return {
    withAi: ai.hasApiKey(),
    selectionMode,
    startSelecting: () => setSelectionMode(true),
    selected,
    setSelected,
    toggle,
    mode,
    bulk,
    processingId,
    dialog,
    closeDialog: () => setDialog(null),
    processOne,
    processSelected,
    processAll,
    chooseMode,
    confirmRun,
    cancelRun,
    cancelBulk,
  };
}

export type SessionProcessing = ReturnType<typeof useSessionProcessing>;
