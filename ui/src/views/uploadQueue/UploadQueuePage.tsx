import { ArrowLeft, Copy, FileText, RotateCw, Trash2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import type { UploadQueueItem } from '../../lib/native';
import { useAuth } from '../../stores/auth';
import { Spinner } from '../../widgets/Spinner';
import { ProviderLogPanel } from '../logPanels/ProviderLogPanel';
import { formatSize } from '../../lib/formatSize';
import { shortFileName, useUploadQueue, useUploadQueueActions } from './uploadQueue';
import { PageHeading } from '../../widgets/PageHeading';

const COPIED_MS = 2000;
const button = 'flex items-center gap-1 rounded px-3 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-40';

function Title() {
  return <PageHeading title="Upload Queue" subtitle="Manage pending and failed session uploads" />;
}

function Counter({ label, value }: { label: string; value: number | undefined }) {
  return (
    <div className="rounded-lg bg-base-100 p-4 shadow" data-testid={`counter-${label}`}>
      <div className="text-sm opacity-70">{label}</div>
      <div className="text-3xl font-semibold">{value ?? 0}</div>
    </div>
  );
}

function useCopiedMark() {
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(null), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const copy = (item: UploadQueueItem) =>
    navigator.clipboard.writeText(item.file_path).then(
      () => setCopied(item.id),
      (error: unknown) => console.error('Failed to copy:', error),
    );
  return { copied, copy };
}

function Row({ item, failed, busy, copied, onCopy, onRetry, onRemove }: {
  item: UploadQueueItem;
  /** From the failed list: its reason may be empty. */
  failed: boolean;
  busy: boolean;
  copied: boolean;
  onCopy: () => void;
  onRetry: () => void;
  onRemove: () => void;
}) {
  return (
    <li className="flex items-center gap-4 border-b border-base-300 py-3 last:border-0" data-testid="queue-row">
      <span className={`w-28 shrink-0 text-sm font-medium ${failed ? 'text-error' : 'text-info'}`}>
        {failed ? `Failed (${item.retry_count}/3)` : 'Pending'}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-3 text-sm">
          <span className="font-mono" title={item.file_name}>
            {shortFileName(item.file_name)}
          </span>
          <span className="opacity-70">{item.provider}</span>
          <span className="opacity-70">{formatSize(item.file_size)}</span>
        </div>
        {item.last_error && (
          <p className="truncate text-xs text-error" title={item.last_error}>
            {item.last_error}
          </p>
        )}
        <p className="truncate text-xs opacity-70" title={item.project_name}>
          {item.project_name}
        </p>
      </div>
      <div className="flex shrink-0 gap-1">
        <button type="button" title="Copy file path" aria-label="Copy file path" onClick={onCopy} className={button}>
          {copied ? '✓' : <Copy className="size-4" aria-hidden />}
        </button>
        {failed && (
          <button type="button" title="Retry upload" aria-label="Retry upload" disabled={busy} onClick={onRetry} className={button}>
            <RotateCw className="size-4" aria-hidden />
          </button>
        )}
        <button type="button" title="Remove from queue" aria-label="Remove from queue" disabled={busy} onClick={onRemove} className={button}>
          <Trash2 className="size-4" aria-hidden />
        </button>
      </div>
    </li>
  );
}

function useQueueList() {
  const { items, status } = useUploadQueue();
  const actions = useUploadQueueActions();
  const { copied, copy } = useCopiedMark();
  const failed = items.data?.failed ?? [];
  const pending = items.data?.pending ?? [];
  const rows = [...failed, ...pending];
  const rowBusy = actions.retryOne.isPending || actions.remove.isPending;
  const noFailed = failed.length === 0;

  return { rows, failed, pending, status, items, actions, copied, copy, rowBusy, noFailed };
}

function ListMode({ onLogs }: { onLogs: () => void }) {
  const { rows, failed, pending, status, items, actions, copied, copy, rowBusy, noFailed } = useQueueList();
  return (
    <section className="space-y-6">
      <div className="flex flex-wrap items-center gap-3">
        <Title />
        <div className="ml-auto flex gap-2">
          <button type="button" onClick={onLogs} className={`${button} bg-base-100`}>
            <FileText className="size-4" aria-hidden />
            Logs
          </button>
          <button
            type="button"
            disabled={actions.retryAll.isPending || noFailed}
            onClick={() => actions.retryAll.mutate()}
            className={`${button} bg-primary text-primary-content`}
          >
            Retry All Failed
          </button>
          <button
            type="button"
            disabled={actions.clearAll.isPending || noFailed}
            onClick={() => actions.clearAll.mutate()}
            className={`${button} bg-error text-error-content`}
          >
            Clear All Failed
          </button>
        </div>
      </div>
      <div className="grid grid-cols-3 gap-4">
        <Counter label="Pending" value={status.data?.pending} />
        <Counter label="Processing" value={status.data?.processing} />
        <Counter label="Failed" value={status.data?.failed} />
      </div>
      <div className="rounded-lg bg-base-100 p-5 shadow">
        <h2 className="mb-3 flex items-center gap-2 font-semibold">
          Queue Items {items.isLoading && <Spinner small />}
        </h2>
        {rows.length === 0 ? (
          <div className="py-10 text-center">
            <div className="text-4xl">📤</div>
            <p className="font-medium">No items in queue</p>
            <p className="text-sm opacity-70">All uploads are complete</p>
          </div>
        ) : (
          <>
            <ul>
              {rows.map((item, index) => (
                <Row
                  key={item.id}
                  item={item}
                  failed={index < failed.length}
                  busy={rowBusy}
                  copied={copied === item.id}
                  onCopy={() => void copy(item)}
                  onRetry={() => actions.retryOne.mutate(item.id)}
                  onRemove={() => actions.remove.mutate(item.id)}
                />
              ))}
            </ul>
            <p className="mt-3 text-sm opacity-70">
              Showing {rows.length} items ({failed.length} failed, {pending.length} pending)
            </p>
          </>
        )}
      </div>
    </section>
  );
}

function LogMode({ onBack }: { onBack: () => void }) {
  return (
    <section className="flex h-[calc(100vh-6rem)] flex-col">
      <div className="mb-4 flex items-center gap-3">
        <button type="button" onClick={onBack} className={`${button} bg-base-100`}>
          <ArrowLeft className="size-4" aria-hidden />
          Back
        </button>
        <PageHeading title="Upload Queue Logs" subtitle="View upload events and system activity" />
      </div>
      <div className="min-h-0 flex-1">
        <ProviderLogPanel provider="upload-queue" fullHeight />
      </div>
    </section>
  );
}

export function UploadQueuePage() {
  const { user } = useAuth();
  const [showLogs, setShowLogs] = useState(false);
  if (!user) {
    return (
      <section className="space-y-6">
        <Title />
        <div role="note" className="rounded-lg bg-warning/20 p-4">
          Uploading to the Sessalink server is only possible if you are logged in.{' '}
          <Link to="/settings" className="text-primary underline">
            Go to settings to log in
          </Link>
          .
        </div>
      </section>
    );
  }
  return showLogs ? <LogMode onBack={() => setShowLogs(false)} /> : <ListMode onLogs={() => setShowLogs(true)} />;
}
