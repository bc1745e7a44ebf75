import { answerParseRequest, type ParseReply, type ParseRequest } from '../transcript/backgroundParse';
import { validatingSink, type TextPart, type ValidationOutcome, type ValidationRequest } from '../transcript/backgroundValidation';
import { installFakeWorker } from './fakeWorker';

/** The validation of the text another worker copies to `port`. */
function validationOfCopies(port: MessagePort): Promise<ValidationOutcome> {
  return new Promise((resolve) => {
    const sink = validatingSink(resolve);
    port.onmessage = ({ data }: MessageEvent<TextPart>) => sink.postMessage(data);
  });
}

/** Fake workers that answer as the parse worker and the validation worker do, a reply per task. */
export function installParseWorker() {
  return installFakeWorker(async (request) => {
    if ('port' in (request as ValidationRequest)) return [await validationOfCopies((request as { port: MessagePort }).port)];
    const replies: ParseReply[] = [];
    await answerParseRequest(request as ParseRequest, (reply) => replies.push(reply));
    return replies;
  });
}
