import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { command } from '../../lib/native';

/** The counts are cheap to read and are polled; the list is read again when they change. */
const STATUS_REFRESH_MS = 3000;
/** Also now and then, for a list that changed under the same counts. */
const ITEMS_REFRESH_MS = 30_000;

/** The first eight characters of the file name without ".jsonl". */
export function shortFileName(fileName: string): string {
  return fileName.replace(/\.jsonl$/, '').slice(0, 8);
}

export function useUploadQueue() {
  const queryClient = useQueryClient();
  const items = useQuery({ queryKey: ['upload-queue', 'items'], queryFn: () => command('get_upload_queue_items'), refetchInterval: ITEMS_REFRESH_MS });
  const status = useQuery({ queryKey: ['upload-queue', 'status'], queryFn: () => command('get_upload_queue_status'), refetchInterval: STATUS_REFRESH_MS });
  const counts = status.data ? `${status.data.pending}/${status.data.processing}/${status.data.failed}` : null;
  const seenCounts = useRef(counts);
  useEffect(() => {
    if (counts === seenCounts.current) return;
    const first = seenCounts.current === null;
    seenCounts.current = counts;
    if (!first) void queryClient.invalidateQueries({ queryKey: ['upload-queue', 'items'] });
  }, [counts, queryClient]);
  return { items, status };
}

/** The queue's actions; each reads the queue again once it succeeded. */
export function useUploadQueueActions() {
  const queryClient = useQueryClient();
  const onSuccess = () => queryClient.invalidateQueries({ queryKey: ['upload-queue'] });
  const onError = (error: unknown) => console.error('Upload queue action failed:', error);
  const options = { onSuccess, onError };
  return {
    retryOne: useMutation({ mutationFn: (itemId: string) => command('retry_single_upload', { itemId }), ...options }),
    remove: useMutation({ mutationFn: (itemId: string) => command('remove_queue_item', { itemId }), ...options }),
    retryAll: useMutation({ mutationFn: () => command('retry_failed_uploads'), ...options }),
    clearAll: useMutation({ mutationFn: () => command('clear_failed_uploads'), ...options }),
  };
}
