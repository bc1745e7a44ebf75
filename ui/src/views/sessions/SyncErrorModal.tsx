import { useCloseOnEscape } from '../../widgets/useCloseOnEscape';

export function SyncErrorModal({ sessionId, reason, onRetry, onClose }: { sessionId: string; reason: string; onRetry: () => void; onClose: () => void }) {
  useCloseOnEscape(true, onClose);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onClick={(event) => event.stopPropagation()}>
      <div role="dialog" aria-modal="true" aria-labelledby="sync-error-title" className="w-full max-w-lg rounded-lg bg-base-100 p-6 text-base-content shadow-xl">
        <h2 id="sync-error-title" className="text-lg font-semibold text-error">
          Sync Failed
        </h2>
        <p className="mt-2 text-sm">Session ID: {sessionId}</p>
        <pre className="mt-3 whitespace-pre-wrap break-words rounded border border-error bg-error/10 p-3 font-mono text-sm text-error">{reason}</pre>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded bg-primary px-3 py-1.5 text-sm text-primary-content" onClick={onRetry}>
            Retry Upload
          </button>
          <button type="button" className="rounded border border-base-300 px-3 py-1.5 text-sm" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
