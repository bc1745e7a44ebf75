import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  duration?: number;
}

export const DEFAULT_TOAST_MS = 5000;

interface ToastState {
  toasts: Toast[];
  addToast: (toast: Omit<Toast, 'id'>) => string;
  removeToast: (id: string) => void;
  clearAll: () => void;
}

function toastId(): string {
  return `toast-${Date.now()}-${Math.random().toString(36).slice(2, 11).padEnd(9, '0')}`;
}

export const useToastStore = create<ToastState>()((set) => ({
  toasts: [],
  addToast: (toast) => {
    const id = toastId();
    set((state) => ({ toasts: [...state.toasts, { ...toast, id }] }));
    window.setTimeout(() => useToastStore.getState().removeToast(id), toast.duration || DEFAULT_TOAST_MS);
    return id;
  },
  removeToast: (id) => set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) })),
  clearAll: () => set({ toasts: [] }),
}));

const show = (type: ToastType) => (message: string, duration?: number) =>
  useToastStore.getState().addToast({ type, message, duration });

const toast = { success: show('success'), error: show('error'), info: show('info'), warning: show('warning') };

/** Raises the notices at the bottom of the window. */
export function useToast() {
  return toast;
}
