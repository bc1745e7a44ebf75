import { vi } from 'vitest';

/**
 * Stands in for the page's workers: each posted request is answered by `answer`, every message
 * structured-cloned both ways and delivered in a task of its own, each after what the one before
 * set off, as a real worker's replies come while it still works.
 */
export function installFakeWorker(answer: (request: unknown) => unknown[] | Promise<unknown[]>) {
  const requests: unknown[] = [];
  class FakeWorker {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    terminated = false;

    constructor(readonly url: URL | string) {}

    async postMessage(request: unknown, transfer: Transferable[] = []) {
      const copy = structuredClone(request, { transfer });
      requests.push(copy);
      for (const reply of await answer(copy)) {
        await new Promise((delivered) => setTimeout(delivered, 0));
        if (!this.terminated) this.onmessage?.(new MessageEvent('message', { data: structuredClone(reply) }));
      }
    }

    terminate() {
      this.terminated = true;
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return { requests };
}
