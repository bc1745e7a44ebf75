// Validates a transcript off the page's main thread: a long session takes longer than a frame.
import { validateReply, validatingSink, type TextPart, type ValidationOutcome, type ValidationRequest } from './backgroundValidation';

const answer = (outcome: ValidationOutcome) => self.postMessage(outcome);

self.onmessage = ({ data }: MessageEvent<ValidationRequest>) => {
  if ('read' in data) {
    void validateReply(data.read).then(answer);
    return;
  }
  const sink = validatingSink(answer);
  data.port.onmessage = ({ data: part }: MessageEvent<TextPart>) => sink.postMessage(part);
};
