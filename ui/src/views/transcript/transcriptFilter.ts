// Which timeline items the transcript tab shows under its settings, and what the banner says
// about the ones it hides.

import type { DisplayItem, DisplayMessage } from '../../transcript/displayProcessors';
import type { ParsedMessage } from '../../transcript/parsedSession';

export interface TranscriptSettings {
  newestFirst: boolean;
  showMeta: boolean;
  showThinking: boolean;
}

export const SETTING_KEYS = {
  order: 'sessionMessageOrder',
  showMeta: 'transcript-show-meta',
  showThinking: 'transcript-show-thinking',
} as const;

export function readSettings(storage: Storage): TranscriptSettings {
  return {
    newestFirst: storage.getItem(SETTING_KEYS.order) === 'newest-first',
    showMeta: storage.getItem(SETTING_KEYS.showMeta) === 'true',
    showThinking: storage.getItem(SETTING_KEYS.showThinking) !== 'false',
  };
}

export function writeSettings(storage: Storage, settings: TranscriptSettings): void {
  storage.setItem(SETTING_KEYS.order, settings.newestFirst ? 'newest-first' : 'oldest-first');
  storage.setItem(SETTING_KEYS.showMeta, String(settings.showMeta));
  storage.setItem(SETTING_KEYS.showThinking, String(settings.showThinking));
}

const isMeta = (message: ParsedMessage) => message.type === 'meta';
const isThinking = (message: ParsedMessage) => message.metadata.isThinking === true;
// A reply's text, whether it came as a string or as a text block; a tool call or result has none.
const replyText = ({ content }: ParsedMessage) =>
  typeof content === 'string' ? content : content.toolUse || content.toolResult ? undefined : (content.text ?? '');
const isEmptyResponse = (message: ParsedMessage) => message.type === 'assistant' && replyText(message)?.trim() === '';

const messagesOf = (item: DisplayItem): DisplayMessage[] =>
  item.displayType === 'group' ? item.messages : [item];

/** The last item a reader would call a message: no meta item and no empty reply. */
export function latestMessage(items: DisplayItem[]): DisplayItem | undefined {
  for (let index = items.length - 1; index >= 0; index -= 1) {
    const item = items[index]!;
    if (messagesOf(item).every((m) => !isMeta(m.originalMessage) && !isEmptyResponse(m.originalMessage))) return item;
  }
  return undefined;
}

export interface TranscriptView {
  items: DisplayItem[];
  total: number;
  shown: number;
  hidden: number;
  meta: number;
  thinking: number;
  empty: number;
}

// One pass, each message looked at once: a long session's timeline is filtered while it is drawn.
export function filterTimeline(items: DisplayItem[], settings: TranscriptSettings): TranscriptView {
  const visible: DisplayItem[] = [];
  let meta = 0;
  let thinking = 0;
  let empty = 0;
  for (const item of items) {
    let [hasMeta, hasThinking, hasEmpty] = [false, false, false];
    for (const { originalMessage } of messagesOf(item)) {
      hasMeta ||= isMeta(originalMessage);
      hasThinking ||= isThinking(originalMessage);
      hasEmpty ||= isEmptyResponse(originalMessage);
    }
    meta += Number(hasMeta);
    thinking += Number(hasThinking);
    empty += Number(hasEmpty);
    if ((settings.showMeta || !hasMeta) && !hasEmpty && (settings.showThinking || !hasThinking)) visible.push(item);
  }
  return {
    items: settings.newestFirst ? visible.reverse() : visible,
    total: items.length,
    shown: visible.length,
    hidden: items.length - visible.length,
    meta,
    thinking,
    empty,
  };
}

const counted = (count: number, noun: string) => `(${count} ${noun}${count === 1 ? '' : 's'})`;

/** The banner's two lines, or none when nothing is hidden. */
export function hiddenBanner(view: TranscriptView, settings: TranscriptSettings): [string, string] | undefined {
  if (view.hidden === 0) return undefined;
  const reasons: string[] = [];
  if (!settings.showMeta && view.meta > 0) reasons.push(counted(view.meta, 'meta message'));
  if (!settings.showThinking && view.thinking > 0) reasons.push(counted(view.thinking, 'thinking block'));
  if (view.empty > 0) reasons.push(counted(view.empty, 'empty assistant response'));
  const second = [`${view.hidden} item${view.hidden === 1 ? '' : 's'} hidden`, ...reasons].join(' ');
  return [`Showing ${view.shown} of ${view.total} items`, second];
}
