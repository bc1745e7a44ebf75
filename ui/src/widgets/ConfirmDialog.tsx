import { useCloseOnEscape } from './useCloseOnEscape';

export type ConfirmVariant = 'info' | 'warning' | 'error' | 'success';

const CONFIRM_COLOURS: Record<ConfirmVariant, string> = {
  info: 'bg-primary text-primary-content',
  warning: 'bg-warning text-warning-content',
  error: 'bg-error text-error-content',
  success: 'bg-success text-success-content',
};

interface Props {
  isOpen: boolean;
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => void;
  onCancel: () => void;
  variant?: ConfirmVariant;
}

/** A modal question; a click on the backdrop answers nothing, Escape cancels. */
export function ConfirmDialog({ isOpen, title, message, confirmText = 'Confirm', cancelText = 'Cancel', onConfirm, onCancel, variant = 'info' }: Props) {
  useCloseOnEscape(isOpen, onCancel);
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" aria-labelledby="confirm-dialog-title" className="w-full max-w-md rounded-lg bg-base-100 p-6 shadow-xl">
        <h3 id="confirm-dialog-title" className="text-lg font-semibold">
          {title}
        </h3>
        <p className="mt-3 text-sm whitespace-pre-line">{message}</p>
        <div className="mt-6 flex justify-end gap-2">
          <button type="button" onClick={onCancel} className="rounded px-4 py-2 text-sm hover:bg-base-200">
            {cancelText}
          </button>
          <button type="button" onClick={onConfirm} className={`rounded px-4 py-2 text-sm font-medium ${CONFIRM_COLOURS[variant]}`}>
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
