import { answerParseRequest, type ParseReply, type ParseRequest } from '../transcript/backgroundParse';
import { copyToPort, validatingReader, type ReplyPart, type ValidationOutcome, type ValidationRequest } from '../transcript/backgroundValidation';
import { installFakeWorker } from './fakeWorker';

/** The validation of the reply the parse worker copies to `port`. */
function validationOfCopy(port: MessagePort): Promise<ValidationOutcome> {
  return new Promise((resolve) => {
    const reader = validatingReader(resolve);
    port.onmessage = ({ data }: MessageEvent<ReplyPart>) => ('chunk' in data ? reader.push(data.chunk) : reader.finish(data.status));
  });
}

/** Fake workers that answer as the parse worker and the validation worker do, a reply per task. */
export function installParseWorker() {
  return installFakeWorker(async (request) => {
    if ('port' in (request as ValidationRequest)) return [await validationOfCopy((request as { port: MessagePort }).port)];
    const parse = request as ParseRequest;
    const replies: ParseReply[] = [];
    await answerParseRequest(parse, (reply) => replies.push(reply), parse.validation && copyToPort(parse.validation));
    return replies;
  });
}
