import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useToast, useToastStore } from './toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.getState().clearAll();
});
afterEach(() => vi.useRealTimers());

const messages = () => useToastStore.getState().toasts.map((toast) => toast.message);

it('removes toasts after their duration, 5 s by default, oldest first', () => {
  const toast = useToast();
  toast.success('first');
  vi.advanceTimersByTime(1000);
  toast.error('second');
  toast.info('long', 10_000);
  expect(messages()).toEqual(['first', 'second', 'long']);

  vi.advanceTimersByTime(4000);
  expect(messages()).toEqual(['second', 'long']);
  vi.advanceTimersByTime(1000);
  expect(messages()).toEqual(['long']);
  vi.advanceTimersByTime(4999);
  expect(messages()).toEqual(['long']);
  vi.advanceTimersByTime(1);
  expect(messages()).toEqual([]);
});

it('names each toast by time and nine random characters', () => {
  vi.setSystemTime(1_700_000_000_000);
  const id = useToastStore.getState().addToast({ type: 'warning', message: 'x', duration: 0 });
  expect(id).toMatch(/^toast-1700000000000-[0-9a-z]{9}$/);
  useToastStore.getState().removeToast(id);
  expect(messages()).toEqual([]);
});
