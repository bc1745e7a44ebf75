// The cards of a transcript: Markdown text, code, JSON, tool calls beside their results.
// Only Markdown text goes through the sanitised renderer; everything else is drawn as text.

import { useVirtualizer } from '@tanstack/react-virtual';
import {
  Bot,
  Brain,
  ClipboardCheck,
  ClipboardList,
  Code,
  Coins,
  History,
  Info,
  ListTodo,
  MessageSquare,
  OctagonX,
  ScrollText,
  SquareTerminal,
  User,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { forwardRef, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { plugin } from '../../lib/native';
import type { ColorRole, DisplayBlock, DisplayGroup, DisplayItem, DisplayMessage } from '../../transcript/displayProcessors';
import { isMarkdownLike, renderMarkdown, truncateLines } from './markdown';
import './markdown.css';
import { RawMessageDialog } from './RawMessageDialog';
import { claudeMdMentions, resultPreview, toolSummaryLine, unescapeResultText } from './toolText';
import { itemKeys, useViewState, ViewStateScope, ViewStateStore, type ViewStore } from './viewState';
import { useScrollArea } from '../../widgets/scrollArea';

const BORDER: Record<ColorRole, string> = {
  info: 'border-l-info',
  primary: 'border-l-primary',
  secondary: 'border-l-secondary',
  accent: 'border-l-accent',
  warning: 'border-l-warning',
  error: 'border-l-error',
  success: 'border-l-success',
  neutral: 'border-l-base-300',
  muted: 'border-l-base-300',
};
const TEXT: Record<ColorRole, string> = {
  info: 'text-info',
  primary: 'text-primary',
  secondary: 'text-secondary',
  accent: 'text-accent',
  warning: 'text-warning',
  error: 'text-error',
  success: 'text-success',
  neutral: 'text-neutral',
  muted: 'text-base-content/50',
};
const BADGE: Record<ColorRole, string> = {
  info: 'badge-info',
  primary: 'badge-primary',
  secondary: 'badge-secondary',
  accent: 'badge-accent',
  warning: 'badge-warning',
  error: 'badge-error',
  success: 'badge-success',
  neutral: 'badge-neutral',
  muted: 'badge-ghost',
};

// The header pictures by the processors' icon names.
const ICONS: Record<string, LucideIcon> = {
  USR: User,
  AST: Bot,
  THINK: Brain,
  TOOL: Wrench,
  RESULT: ClipboardCheck,
  CMD: SquareTerminal,
  INT: OctagonX,
  META: Info,
  MSG: MessageSquare,
  PLN: ClipboardList,
  TODO: ListTodo,
  FILE: History,
  SUM: ScrollText,
  TOK: Coins,
};

/** Links in rendered Markdown open in the system browser; the web view itself never navigates. */
function openLinksOutside(event: MouseEvent) {
  const anchor = (event.target as HTMLElement).closest('a');
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute('href');
  if (href) plugin('opener|open_url', { url: href }).catch((error: unknown) => console.error('Failed to open:', error));
}

/** Sanitised Markdown whose links open outside; a placeholder stands until it is rendered. */
export function RenderedMarkdown({ text, className = 'markdown-body' }: { text: string; className?: string }) {
  // Kept with the text it was made from: a changed text shows the placeholder until its own HTML is in.
  const [rendered, setRendered] = useState<{ text: string; html: string }>();
  useEffect(() => {
    let live = true;
    renderMarkdown(text).then(
      (html) => live && setRendered({ text, html }),
      (error: unknown) => console.error('Failed to parse markdown:', error),
    );
    return () => {
      live = false;
    };
  }, [text]);
  const html = rendered?.text === text ? rendered.html : undefined;
  if (html === undefined) return <div className="text-sm opacity-60">Loading markdown...</div>;
  // The HTML comes from the sanitiser with its tag, attribute and URI allow-lists.
  return <div className={className} onClick={openLinksOutside} dangerouslySetInnerHTML={{ __html: html }} />;
}

const PlainText = ({ text }: { text: string }) => <div className="whitespace-pre-wrap break-words text-sm">{text}</div>;

export function MarkdownText({ content, showRaw = true }: { content: string; showRaw?: boolean }) {
  const [expanded, setExpanded] = useViewState('expanded', false);
  const [raw, setRaw] = useViewState('raw', showRaw);
  const { shown, hiddenLines } = truncateLines(content, expanded);
  const markdown = isMarkdownLike(shown);
  return (
    <div className="group relative">
      {markdown && (
        <button
          type="button"
          className="btn btn-ghost btn-xs absolute right-0 top-0 opacity-0 group-hover:opacity-100"
          title={raw ? 'Show rendered markdown' : 'Show raw text'}
          onClick={() => setRaw(!raw)}
        >
          <Code size={12} />
        </button>
      )}
      {markdown && !raw ? <RenderedMarkdown text={shown} /> : <PlainText text={shown} />}
      {hiddenLines > 0 && (
        <button type="button" className="link link-primary text-xs" onClick={() => setExpanded(!expanded)}>
          {expanded ? 'Show Less' : `Show More (${hiddenLines} more lines)`}
        </button>
      )}
    </div>
  );
}

/** Shell commands stand out in the primary colour; program output is dimmed; other code is shown as it is. */
export function CodeView({ content, language = 'text' }: { content: string; language?: string }) {
  if (language === 'bash' || language === 'sh')
    return <code className="block whitespace-pre-wrap break-words rounded bg-base-200 p-2 text-xs text-primary">{content}</code>;
  if (language === 'text' || language === 'output')
    return <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-words rounded bg-base-200 p-2 text-xs opacity-70">{content}</pre>;
  return (
    <pre className={`language-${language} max-h-64 overflow-auto rounded bg-base-200 p-2 text-xs`}>
      <code>{content}</code>
    </pre>
  );
}

const asText = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value, null, 2) ?? String(value));
const asJson = (value: unknown) => JSON.stringify(value, null, 2) ?? String(value);

/** A "▼ Show" / "▲ Hide" style toggle; what it opens is drawn only while open. */
function Toggle({ open, onToggle, labels }: { open: boolean; onToggle: () => void; labels: [closed: string, opened: string] }) {
  return (
    <button type="button" className="shrink-0 text-xs opacity-80 hover:opacity-100" onClick={onToggle}>
      {open ? `▲ ${labels[1]}` : `▼ ${labels[0]}`}
    </button>
  );
}

const SHOW_HIDE: [string, string] = ['Show', 'Hide'];

export function JsonView({ value, collapsed = true }: { value: unknown; collapsed?: boolean }) {
  const [open, setOpen] = useViewState('open', !collapsed);
  return (
    <div>
      <Toggle open={open} onToggle={() => setOpen(!open)} labels={['Expand JSON', 'Collapse JSON']} />
      {open && <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-words rounded bg-base-200 p-2 text-xs">{asJson(value)}</pre>}
    </div>
  );
}

export function ToolUseView({ content, collapsed = true }: { content: { name: string; input: unknown }; collapsed?: boolean }) {
  const [open, setOpen] = useViewState('open', !collapsed);
  const hasInput = content.input !== undefined && content.input !== null;
  const summary = toolSummaryLine(content.name, content.input);
  return (
    <div className="text-sm">
      <div className="flex min-w-0 items-center gap-2">
        {hasInput && <Toggle open={open} onToggle={() => setOpen(!open)} labels={SHOW_HIDE} />}
        {summary && (
          <code className="min-w-0 overflow-x-auto whitespace-nowrap rounded bg-base-200 px-1.5 py-0.5 text-xs" data-testid="tool-summary">
            {summary}
          </code>
        )}
      </div>
      {open && hasInput && <pre className="mt-1 max-h-32 overflow-auto rounded bg-base-200 p-2 text-xs">{asJson(content.input)}</pre>}
    </div>
  );
}

/** A result text as the tool wrote it; a listing of CLAUDE.md files is headed by their count and marks them. */
function ResultText({ text }: { text: string }) {
  const shown = unescapeResultText(text);
  const files = claudeMdMentions(shown).length;
  if (files === 0) return <pre className="max-h-96 overflow-auto whitespace-pre-wrap break-words text-xs">{shown}</pre>;
  return (
    <div className="text-xs">
      <div className="mb-1 rounded bg-warning/15 px-2 py-1 text-warning">{`Found ${files} CLAUDE.md file${files > 1 ? 's' : ''}`}</div>
      <div className="font-mono">
        {shown.split('\n').map((line, index) => (
          <div key={index} className={`whitespace-pre-wrap break-words ${line.includes('CLAUDE.md') ? 'border-l-2 border-warning pl-2' : ''}`}>
            {line.split(/(claude\.md)/i).map((part, at) => (at % 2 === 1 ? <strong key={at} className="text-warning">{part}</strong> : part))}
          </div>
        ))}
      </div>
    </div>
  );
}

function ResultBody({ content }: { content: unknown }) {
  if (typeof content === 'string') return <ResultText text={content} />;
  if (Array.isArray(content))
    return (
      <div className="flex flex-col gap-1">
        {content.map((element, index) => (
          <div key={index} className="rounded bg-base-200 p-2">
            {typeof element === 'string' ? <ResultText text={element} /> : <pre className="whitespace-pre-wrap break-words text-xs">{asJson(element)}</pre>}
          </div>
        ))}
      </div>
    );
  return <pre className="max-h-48 overflow-auto whitespace-pre-wrap break-words text-xs">{asJson(content)}</pre>;
}

export function ToolResultView({ content, collapsed = true }: { content: unknown; collapsed?: boolean }) {
  const [open, setOpen] = useViewState('open', !collapsed);
  return (
    <div className="text-sm">
      <div className="flex min-w-0 items-center gap-2">
        <Toggle open={open} onToggle={() => setOpen(!open)} labels={SHOW_HIDE} />
        {!open && (
          <span className="min-w-0 truncate font-mono text-xs opacity-80" data-testid="tool-result">
            {resultPreview(content)}
          </span>
        )}
      </div>
      {open && (
        <div className="mt-1" data-testid="tool-result">
          <ResultBody content={content} />
        </div>
      )}
    </div>
  );
}

function Block({ block }: { block: DisplayBlock }) {
  switch (block.type) {
    case 'text':
      return <MarkdownText content={asText(block.content)} />;
    case 'code':
      return <CodeView content={asText(block.content)} language={block.metadata?.language} />;
    case 'tool_use':
      return <ToolUseView content={block.content as { name: string; input: unknown }} collapsed={block.metadata?.collapsed} />;
    case 'tool_result':
      return <ToolResultView content={block.content} collapsed={block.metadata?.collapsed} />;
    case 'json':
      return <JsonView value={block.content} collapsed={block.metadata?.collapsed ?? true} />;
    default:
      return <div className="text-xs opacity-60">Unknown content type</div>;
  }
}

export function BlockList({ blocks }: { blocks: DisplayBlock[] }) {
  if (blocks.length === 0) return <div className="text-xs opacity-60">No content</div>;
  return (
    <div className="flex flex-col gap-2">
      {blocks.map((block, index) => (
        <ViewStateScope key={index} name={String(index)}>
          <Block block={block} />
        </ViewStateScope>
      ))}
    </div>
  );
}

/** The kind's picture in its colour, or the kind's label as a chip where it has none. */
function HeaderIcon({ icon, picture, color }: { icon: string; picture: boolean; color: ColorRole | undefined }) {
  if (!picture) return <span className="badge badge-sm badge-outline font-mono">{icon}</span>;
  const Picture = ICONS[icon] ?? MessageSquare;
  return <Picture size={16} className={TEXT[color ?? 'primary']} aria-label={icon} />;
}

export function MessageCard({ item }: { item: DisplayMessage }) {
  const meta = item.displayMetadata;
  const [rawOpen, setRawOpen] = useState(false);
  return (
    <div
      className={`min-w-0 rounded-lg border-l-4 bg-base-100 p-3 font-mono shadow-sm ${BORDER[meta.borderColor]}`}
      data-message-id={item.id}
      data-testid="message-card"
    >
      <div className="mb-2 flex items-center gap-2 text-xs">
        <button
          type="button"
          className="inline-flex shrink-0 items-center rounded p-0.5 hover:bg-base-200"
          title="Shift+Click to view raw JSONL"
          onClick={(event) => event.shiftKey && setRawOpen(true)}
        >
          <HeaderIcon icon={meta.icon} picture={meta.hasIconPicture} color={meta.iconColor} />
        </button>
        <span className="font-semibold">{meta.title}</span>
        {meta.badge && <span className={`badge badge-xs ${BADGE[meta.badge.color]}`}>{meta.badge.text}</span>}
        <span className="ml-auto opacity-60">{item.timestamp.toLocaleTimeString()}</span>
      </div>
      <BlockList blocks={item.contentBlocks} />
      <RawMessageDialog open={rawOpen} onClose={() => setRawOpen(false)} message={item.originalMessage} displayType={item.displayType} />
    </div>
  );
}

export const ToolPairRow = ({ group }: { group: DisplayGroup }) => (
  <div className="grid grid-cols-1 gap-2 md:grid-cols-2" data-group-id={group.id} data-testid="tool-pair">
    <ViewStateScope name="call">
      <MessageCard item={group.messages[0]} />
    </ViewStateScope>
    <ViewStateScope name="result">
      <MessageCard item={group.messages[1]} />
    </ViewStateScope>
  </div>
);

export interface MessageListHandle {
  /**
   * Brings the card of the message smoothly into the middle of the page's scroll area; resolves
   * with the card once it is drawn, undefined when the message is not listed.
   */
  scrollToMessage(messageId: string): Promise<HTMLElement | undefined>;
  /** Scrolls the page's scroll area smoothly back to its top. */
  scrollToTop(): void;
}

// A view this close to the end follows the end as a live session grows.
const FOLLOW_END_PX = 50;
// How long a card asked for may take to be drawn while the page scrolls to it.
const CARD_WAIT_FRAMES = 120;

const distanceToEnd = (element: HTMLElement) => element.scrollHeight - element.scrollTop - element.clientHeight;

/** The element `find` returns once it is there, looked for on each frame for a while. */
function nextFramesUntil(find: () => HTMLElement | null | undefined): Promise<HTMLElement | undefined> {
  return new Promise((resolve) => {
    let frames = 0;
    const look = () => {
      const found = find();
      if (found || ++frames > CARD_WAIT_FRAMES) resolve(found ?? undefined);
      else requestAnimationFrame(look);
    };
    look();
  });
}

const holds = (item: DisplayItem, messageId: string) =>
  item.displayType === 'group' ? item.messages.some((m) => m.id === messageId) : item.id === messageId;

/**
 * Where the element starts within the scroll area's content, kept as what lies above it changes
 * height: the virtualiser counts the rows' places from there.
 */
function useOffsetWithin(area: HTMLElement | null, element: HTMLElement | null): number {
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    if (!area || !element) return;
    const measure = () => setOffset(element.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    for (const child of area.children) observer.observe(child);
    return () => observer.disconnect();
  }, [area, element]);
  return offset;
}

/** Virtualised against the page's scroll area: only the cards near the view are in the page, so long sessions open at once. */
export const MessageList = forwardRef<MessageListHandle, { items: DisplayItem[]; header?: ReactNode }>(function MessageList(
  { items, header },
  ref,
) {
  const area = useScrollArea();
  const [rows, setRows] = useState<HTMLDivElement | null>(null);
  const scrollMargin = useOffsetWithin(area, rows);
  const keys = useMemo(() => itemKeys(items.map((item) => item.id)), [items]);
  const [viewStore] = useState<ViewStore>(() => new Map());
  // The page is built without the React compiler: nothing memoises the virtualizer's answers.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => area,
    estimateSize: () => 140,
    overscan: 6,
    getItemKey: (index) => keys[index],
    scrollMargin,
  });
  const nearEnd = useRef(true);
  const shownCount = useRef(items.length);
  useLayoutEffect(() => {
    if (!area) return;
    const noteScroll = () => {
      nearEnd.current = distanceToEnd(area) <= FOLLOW_END_PX;
    };
    noteScroll();
    area.addEventListener('scroll', noteScroll, { passive: true });
    return () => area.removeEventListener('scroll', noteScroll);
  }, [area]);
  useEffect(() => {
    if (items.length > shownCount.current && nearEnd.current) virtualizer.scrollToIndex(items.length - 1, { align: 'end' });
    shownCount.current = items.length;
  }, [items.length, virtualizer]);
  useImperativeHandle(ref, () => ({
    scrollToMessage(messageId) {
      const index = items.findIndex((item) => holds(item, messageId));
      if (index < 0) return Promise.resolve(undefined);
      virtualizer.scrollToIndex(index, { align: 'center', behavior: 'smooth' });
      return nextFramesUntil(() => rows?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(messageId)}"]`));
    },
    // Through the virtualiser: cards measured on the way up would otherwise correct the offset and stop a smooth scroll of the area's own.
    scrollToTop() {
      virtualizer.scrollToOffset(0, { behavior: 'smooth' });
    },
  }));
  if (items.length === 0)
    return (
      <div data-testid="message-list">
        {header}
        <div className="flex h-64 items-center justify-center text-sm opacity-60">No messages to display</div>
      </div>
    );
  return (
    <div data-testid="message-list">
      {header}
      <ViewStateStore store={viewStore}>
        <div ref={setRows} style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((row) => {
            const item = items[row.index];
            return (
              <div
                key={row.key}
                ref={virtualizer.measureElement}
                data-index={row.index}
                className="absolute left-0 top-0 w-full pb-3"
                style={{ transform: `translateY(${row.start - scrollMargin}px)` }}
              >
                <ViewStateScope name={String(row.key)}>
                  {item.displayType === 'group' ? <ToolPairRow group={item} /> : <MessageCard item={item} />}
                </ViewStateScope>
              </div>
            );
          })}
        </div>
      </ViewStateStore>
    </div>
  );
});
