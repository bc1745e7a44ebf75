// Reads and validates a transcript off the page's main thread: a long session takes longer than a frame.
import { errorMessage } from '../lib/errorMessage';
import type { UnreadReply } from '../lib/ipcReply';
import { validateReply, type ValidationOutcome } from './backgroundValidation';

self.onmessage = ({ data }: MessageEvent<UnreadReply>) =>
  void validateReply(data).then(
    (report) => self.postMessage({ report } satisfies ValidationOutcome),
    (error: unknown) => self.postMessage({ error: errorMessage(error) } satisfies ValidationOutcome),
  );
