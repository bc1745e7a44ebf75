// Reads and parses a transcript off the page's main thread and hands its messages over in slices.
import { answerParseRequest, type ParseRequest } from './backgroundParse';

self.onmessage = ({ data }: MessageEvent<ParseRequest>) => void answerParseRequest(data, (reply) => self.postMessage(reply));
