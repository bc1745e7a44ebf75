import { CircleAlert, CircleCheck, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import { useToastStore, type ToastType } from '../stores/toastStore';

const LOOKS: Record<ToastType, { icon: LucideIcon; className: string }> = {
  success: { icon: CircleCheck, className: 'bg-success text-success-content' },
  error: { icon: CircleAlert, className: 'bg-error text-error-content' },
  warning: { icon: TriangleAlert, className: 'bg-warning text-warning-content' },
  info: { icon: Info, className: 'bg-info text-info-content' },
};

/** The notices at the bottom of the window, oldest first. */
export function Toasts() {
  const { toasts, removeToast } = useToastStore();
  if (toasts.length === 0) return null;
  return (
    <div className="fixed inset-x-0 bottom-0 z-[9000] flex flex-col gap-2 p-3" data-testid="toasts">
      {toasts.map(({ id, type, message }) => {
        const { icon: Icon, className } = LOOKS[type];
        return (
          <div key={id} role="alert" data-type={type} className={`flex w-full items-start gap-3 rounded-lg px-4 py-3 shadow ${className}`}>
            <Icon className="mt-0.5 size-5 shrink-0" aria-hidden />
            <span className="flex-1 whitespace-pre-wrap break-words">{message}</span>
            <button type="button" aria-label="Close" onClick={() => removeToast(id)} className="shrink-0 opacity-80 hover:opacity-100">
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
