import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers, SIGNED_IN } from '../../test/signedIn';
import { formatSize } from '../../lib/formatSize';
import { shortFileName } from './uploadQueue';
import { UploadQueuePage } from './UploadQueuePage';

const item = (id: string, fileName: string, size: number, lastError: string | null = null) => ({
  id,
  provider: 'claude-code',
  project_name: `project-${id}`,
  file_path: `/home/u/.sessalink/sessions/${fileName}`,
  file_name: fileName,
  queued_at: '2026-01-01T00:00:00Z',
  retry_count: lastError === null ? 0 : 3,
  last_error: lastError,
  file_size: size,
});

const QUEUE = {
  pending: [item('p1', '0123456789abcdef.jsonl', 1536), item('p2', 'short.jsonl', 1048576)],
  failed: [item('f1', 'failedsession.jsonl', 1023, 'HTTP 500: server error')],
};

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it.each([
  [1023, '1023 B'],
  [1536, '1.5 KB'],
  [1048576, '1.0 MB'],
  [0, '0 B'],
])('shows %i bytes as %s', (bytes, shown) => expect(formatSize(bytes)).toBe(shown));

it.each([
  ['0123456789abcdef.jsonl', '01234567'],
  ['short.jsonl', 'short'],
  ['name.jsonl.jsonl', 'name.jso'],
])('shortens %s to %s', (name, shown) => expect(shortFileName(name)).toBe(shown));

describe('upload queue page', () => {
  it('asks a signed-out user to log in', async () => {
    fakeIpcFetch(frameAnswers());
    renderView(<UploadQueuePage />);

    const note = await screen.findByRole('note');
    expect(note).toHaveTextContent('Uploading to the Sessalink server is only possible if you are logged in. Go to settings to log in.');
    expect(within(note).getByRole('link', { name: 'Go to settings to log in' })).toHaveAttribute('href', '/settings');
  });

  it('lists failed items first with their counters, sizes and footer', async () => {
    fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok(QUEUE),
      get_upload_queue_status: () => ok({ pending: 2, processing: 1, failed: 1 }),
    });
    renderView(<UploadQueuePage />);

    await screen.findByText('Showing 3 items (1 failed, 2 pending)');
    const rows = screen.getAllByTestId('queue-row');
    expect(rows.map((row) => row.textContent?.match(/^(Failed \(\d\/3\)|Pending)/)?.[0])).toEqual(['Failed (3/3)', 'Pending', 'Pending']);
    expect(within(rows[0]).getByText('1023 B')).toBeInTheDocument();
    expect(within(rows[0]).getByTitle('HTTP 500: server error')).toBeInTheDocument();
    expect(within(rows[0]).getByRole('button', { name: 'Retry upload' })).toBeInTheDocument();
    expect(within(rows[1]).getByTitle('0123456789abcdef.jsonl')).toHaveTextContent(/^01234567$/);
    expect(within(rows[1]).getByText('1.5 KB')).toBeInTheDocument();
    expect(within(rows[1]).queryByRole('button', { name: 'Retry upload' })).not.toBeInTheDocument();
    expect(within(rows[2]).getByText('1.0 MB')).toBeInTheDocument();
    expect(screen.getByTestId('counter-Processing')).toHaveTextContent('1');
  });

  it('reads an item of the failed list as failed, with its retry button, even when its reason is empty', async () => {
    fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok({ pending: [], failed: [item('f2', 'blankreason.jsonl', 10, '')] }),
      get_upload_queue_status: () => ok({ pending: 0, processing: 0, failed: 1 }),
    });
    renderView(<UploadQueuePage />);

    await screen.findByText('Showing 1 items (1 failed, 0 pending)');
    const [row] = screen.getAllByTestId('queue-row');
    expect(row).toHaveTextContent(/^Failed \(3\/3\)/);
    expect(within(row!).getByRole('button', { name: 'Retry upload' })).toBeInTheDocument();
  });

  it('shows a failed row\'s new retries and error at the next refresh, though the counts stay the same', async () => {
    let queue = QUEUE;
    fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok(queue),
      get_upload_queue_status: () => ok({ pending: 2, processing: 0, failed: 1 }),
    });
    renderView(<UploadQueuePage />);
    await screen.findByText('HTTP 500: server error');

    queue = { ...QUEUE, failed: [{ ...QUEUE.failed[0], retry_count: 2, last_error: 'HTTP 502: bad gateway' }] };
    expect(await screen.findByText('HTTP 502: bad gateway', {}, { timeout: 10_000 })).toBeInTheDocument();
  });

  it('shows the spinner beside "Queue Items" while the items first load, not on a refresh', async () => {
    let firstRead!: (reply: ReturnType<typeof ok>) => void;
    const answers = [new Promise<ReturnType<typeof ok>>((resolve) => (firstRead = resolve)), new Promise<never>(() => {})];
    let reads = 0;
    fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => answers[reads++],
      get_upload_queue_status: () => ok({ pending: 2, processing: 1, failed: 1 }),
    });
    const { queryClient } = renderView(<UploadQueuePage />);
    const heading = await screen.findByRole('heading', { name: /Queue Items/ });
    expect(within(heading).getByRole('status')).toBeInTheDocument();
    firstRead(ok(QUEUE));
    await screen.findByText('Showing 3 items (1 failed, 2 pending)');

    act(() => void queryClient.invalidateQueries({ queryKey: ['upload-queue'] }));
    await vi.waitFor(() => expect(reads).toBe(2));
    await act(async () => {});
    expect(within(heading).queryByRole('status')).not.toBeInTheDocument();
  });

  it('disables the bulk actions without failed items and shows the empty queue', async () => {
    fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok({ pending: [], failed: [] }),
      get_upload_queue_status: () => failed('no database'),
    });
    renderView(<UploadQueuePage />);

    expect(await screen.findByText('No items in queue')).toBeInTheDocument();
    expect(screen.getByText('All uploads are complete')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry All Failed' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Clear All Failed' })).toBeDisabled();
    expect(screen.getByTestId('counter-Pending')).toHaveTextContent('0');
  });

  it('reads the queue again after an action, and leaves it as it was when the action fails', async () => {
    let queue = QUEUE;
    const fetchMock = fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok(queue),
      get_upload_queue_status: () => ok({ pending: 2, processing: 0, failed: 1 }),
      retry_failed_uploads: () => {
        queue = { failed: [], pending: [...QUEUE.pending, { ...QUEUE.failed[0], last_error: null, retry_count: 0 }] };
        return ok();
      },
      remove_queue_item: () => failed('Item not found in database'),
    });
    renderView(<UploadQueuePage />);
    await screen.findByText('Showing 3 items (1 failed, 2 pending)');

    await userEvent.click(screen.getAllByRole('button', { name: 'Remove from queue' })[1]);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    expect(screen.getByText('Showing 3 items (1 failed, 2 pending)')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Retry All Failed' }));
    expect(await screen.findByText('Showing 3 items (0 failed, 3 pending)')).toBeInTheDocument();
    expect(sentCommands(fetchMock).filter(({ cmd }) => cmd === 'remove_queue_item')).toEqual([
      { cmd: 'remove_queue_item', args: { itemId: 'p1' } },
    ]);
  });

  it('switches to the upload-queue log and back', async () => {
    const fetchMock = fakeIpcFetch({
      ...frameAnswers(SIGNED_IN),
      get_upload_queue_items: () => ok(QUEUE),
      get_upload_queue_status: () => ok({ pending: 2, processing: 0, failed: 1 }),
      get_provider_logs: () => ok([]),
    });
    renderView(<UploadQueuePage />);

    await userEvent.click(await screen.findByRole('button', { name: 'Logs' }));
    expect(screen.getByRole('heading', { name: 'Upload Queue Logs', level: 1 })).toBeInTheDocument();
    expect(screen.getAllByText('Upload Queue Logs')).toHaveLength(1);
    expect(await screen.findByText('No logs available')).toBeInTheDocument();
    expect(sentCommands(fetchMock).find(({ cmd }) => cmd === 'get_provider_logs')?.args).toEqual({ provider: 'upload-queue', maxLines: 100 });

    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByText('Queue Items')).toBeInTheDocument();
  });
});
