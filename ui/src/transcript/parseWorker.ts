// Reads, parses and validates a transcript off the page's main thread and hands it over in slices.
import { answerParseRequest, type ParseRequest } from './backgroundParse';

self.onmessage = ({ data }: MessageEvent<ParseRequest>) => void answerParseRequest(data, (reply) => self.postMessage(reply));
