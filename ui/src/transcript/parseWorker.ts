// Reads and parses a transcript off the page's main thread and hands it over in slices.
import { answerParseRequest, type ParseRequest } from './backgroundParse';
import { copyToPort } from './backgroundValidation';

self.onmessage = ({ data }: MessageEvent<ParseRequest>) =>
  void answerParseRequest(data, (reply) => self.postMessage(reply), data.validation && copyToPort(data.validation));
