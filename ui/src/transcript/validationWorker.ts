// Validates a transcript text off the page's main thread: a long session takes longer than a frame.
import { validateTranscriptText } from './validator';

self.onmessage = (event: MessageEvent<string>) => self.postMessage(validateTranscriptText(event.data));
