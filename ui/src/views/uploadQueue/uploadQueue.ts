import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { command } from '../../lib/native';

/** Both are read again this often while the page is open: an item's retries and error change under the same counts. */
const REFRESH_MS = 3000;

/** The first eight characters of the file name without ".jsonl". */
export function shortFileName(fileName: string): string {
  return fileName.replace(/\.jsonl$/, '').slice(0, 8);
}

export function useUploadQueue() {
  const items = useQuery({ queryKey: ['upload-queue', 'items'], queryFn: () => command('get_upload_queue_items'), refetchInterval: REFRESH_MS });
  const status = useQuery({ queryKey: ['upload-queue', 'status'], queryFn: () => command('get_upload_queue_status'), refetchInterval: REFRESH_MS });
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
