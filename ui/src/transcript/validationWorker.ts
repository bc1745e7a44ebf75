// Validates a transcript off the page's main thread: a long session takes longer than a frame.
import { validateReply, validatingReader, type ReplyPart, type ValidationOutcome, type ValidationRequest } from './backgroundValidation';

const answer = (outcome: ValidationOutcome) => self.postMessage(outcome);

self.onmessage = ({ data }: MessageEvent<ValidationRequest>) => {
  if ('read' in data) {
    void validateReply(data.read).then(answer);
    return;
  }
  const reader = validatingReader(answer);
  data.port.onmessage = ({ data: part }: MessageEvent<ReplyPart>) => ('chunk' in part ? reader.push(part.chunk) : reader.finish(part.status));
};
