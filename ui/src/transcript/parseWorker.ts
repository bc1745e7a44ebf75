// Parses a transcript off the page's main thread and hands its messages over in slices.
import { parseReplies, type ParseRequest } from './backgroundParse';

self.onmessage = ({ data }: MessageEvent<ParseRequest>) => {
  for (const reply of parseReplies(data)) self.postMessage(reply);
};
