import { answerParseRequest, type ParseReply, type ParseRequest } from '../transcript/backgroundParse';
import { installFakeWorker } from './fakeWorker';

/** A fake worker that answers as the parse worker does, a reply per task. */
export function installParseWorker() {
  return installFakeWorker(async (request) => {
    const replies: ParseReply[] = [];
    await answerParseRequest(request as ParseRequest, (reply) => replies.push(reply));
    return replies;
  });
}
