import { vi } from 'vitest';

/**
 * Stands in for the page's workers: each posted request is answered by `answer`, every message
 * structured-cloned both ways and delivered in a task of its own, as a real worker's are.
 */
export function installFakeWorker(answer: (request: unknown) => unknown[]) {
  const requests: unknown[] = [];
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    terminated = false;

    constructor(readonly url: URL | string) {}

    postMessage(request: unknown) {
      const copy = structuredClone(request);
      requests.push(copy);
      for (const reply of answer(copy)) {
        setTimeout(() => !this.terminated && this.onmessage?.(new MessageEvent('message', { data: structuredClone(reply) })), 0);
      }
    }

    terminate() {
      this.terminated = true;
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return { requests };
}
