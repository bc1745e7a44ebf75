import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { line, toolResult, toolUse, transcript } from '../../test/canonicalLines';
import type { DisplayBlock } from '../../transcript/displayProcessors';
import { InScrollArea, renderView } from '../../test/render';
import { CanonicalSessionParser } from '../../transcript/canonicalParser';
import { CanonicalDisplayProcessor } from '../../transcript/displayProcessors';
import { RatingControl } from './RatingControl';
import { TodosTab } from './TodosTab';
import { flashCard, TranscriptTab } from './TranscriptTab';
import { BlockList, CodeView, MarkdownText, MessageCard, MessageList, ToolResultView, ToolUseView } from './MessageViews';
import { ViewStateScope, ViewStateStore } from './viewState';
import { PhaseTimelineView } from './PhaseTimelineView';

const timelineOf = (text: string) => new CanonicalDisplayProcessor().process(new CanonicalSessionParser().parseSession(text).messages);

describe('TranscriptTab', () => {
  // jsdom lays nothing out; give the list's scroller a size so the virtualiser renders rows.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1000);
  });

  it('hides the two meta items of ten, offers them back, and sets tool calls beside their results', async () => {
    const lines = [
      line({ type: 'user', content: 'first question', at: 0 }),
      line({ type: 'meta', content: 'caveat one', at: 1 }),
      line({ type: 'assistant', content: [toolUse('c1', 'Read', { file_path: '/a.ts' })], at: 2 }),
      line({ type: 'user', content: [toolResult('c1', 'file body')], at: 3 }),
      line({ type: 'meta', content: 'caveat two', at: 4 }),
      ...Array.from({ length: 6 }, (_, i) => line({ type: i % 2 ? 'assistant' : 'user', content: `turn ${i}`, at: 5 + i })),
    ];
    renderView(
      <InScrollArea>
        <TranscriptTab timeline={timelineOf(transcript(lines))} />
      </InScrollArea>,
    );
    expect(screen.getByText('Showing 8 of 10 items')).toBeInTheDocument();
    expect(screen.getByText('2 items hidden (2 meta messages)')).toBeInTheDocument();
    const pair = await screen.findByTestId('tool-pair');
    expect(within(pair).getByTestId('tool-summary')).toHaveTextContent('/a.ts');
    expect(pair).toHaveTextContent('file body');
    await userEvent.click(screen.getByRole('button', { name: 'Show Meta' }));
    expect(screen.queryByTestId('hidden-banner')).toBeNull();
    expect(localStorage.getItem('transcript-show-meta')).toBe('true');
  });

  it('opens its settings panel from its button, and closes it from the same button or a press outside', async () => {
    renderView(<TranscriptTab timeline={timelineOf(transcript([line({ type: 'user', content: 'hello', at: 0 })]))} />);
    const button = screen.getByRole('button', { name: 'Settings' });
    await userEvent.click(button);
    expect(screen.getByText('Timeline Settings')).toBeInTheDocument();
    await userEvent.click(button);
    expect(screen.queryByText('Timeline Settings')).toBeNull();
    await userEvent.click(button);
    await userEvent.click(document.body);
    expect(screen.queryByText('Timeline Settings')).toBeNull();
  });

  it('renders hostile content inert and tool results as literal text', async () => {
    const flag = vi.fn();
    (window as unknown as { pwned: () => void }).pwned = flag;
    const lines = [
      line({ type: 'user', content: 'look **here** <img src=x onerror="window.pwned()"> and [x](javascript:window.pwned())', at: 0 }),
      line({ type: 'assistant', content: [toolUse('c1', 'Bash', { command: 'cat' })], at: 1 }),
      line({ type: 'user', content: [toolResult('c1', '<script>window.pwned()</script>')], at: 2 }),
    ];
    renderView(
      <InScrollArea>
        <TranscriptTab timeline={timelineOf(transcript(lines))} />
      </InScrollArea>,
    );
    expect(await screen.findByTestId('tool-result')).toHaveTextContent('<script>window.pwned()</script>');
    fireEvent.mouseOver(screen.getByTitle('Show rendered markdown'));
    await userEvent.click(screen.getByTitle('Show rendered markdown'));
    await waitFor(() => expect(document.querySelector('.markdown-body strong')).not.toBeNull());
    expect(document.querySelector('[onerror], script, a[href^="javascript"]')).toBeNull();
    expect(flag).not.toHaveBeenCalled();
  });
});

describe('transcript in the page scroll area', () => {
  const turns = (count: number) =>
    timelineOf(transcript(Array.from({ length: count }, (_, i) => line({ type: i % 2 ? 'assistant' : 'user', content: `turn ${i}`, at: i }))));
  // jsdom lays nothing out: every card is 140 px high and the area shows 800 px; a scroll is a move of scrollTop.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1000);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(140);
    HTMLElement.prototype.scrollTo = function (this: HTMLElement, options?: ScrollToOptions | number) {
      this.scrollTop = typeof options === 'object' ? (options.top ?? this.scrollTop) : (options ?? 0);
      fireEvent.scroll(this);
    } as typeof HTMLElement.prototype.scrollTo;
    return () => {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    };
  });

  it('draws the cards at the place the main area is scrolled to: the list has no scroller of its own', async () => {
    renderView(
      <InScrollArea>
        <TranscriptTab timeline={turns(500)} />
      </InScrollArea>,
    );
    expect(await screen.findByText('turn 0')).toBeInTheDocument();
    expect(screen.queryByText('turn 300')).toBeNull();
    const main = screen.getByRole('main');
    main.scrollTop = 300 * 140;
    fireEvent.scroll(main);
    expect(await screen.findByText('turn 300')).toBeInTheDocument();
    expect(screen.queryByText('turn 0')).toBeNull();
  });

  function Growing() {
    const [count, setCount] = useState(20);
    return (
      <>
        <button type="button" onClick={() => setCount(count + 1)}>
          one more
        </button>
        <TranscriptTab timeline={turns(count)} />
      </>
    );
  }

  it.each([
    ['at the end follows the new end', 20 * 140 - 800, 21 * 140 - 800],
    ['above the end stays where it is', 100, 100],
  ])('a main area viewed %s as the session grows', async (_, from, to) => {
    renderView(
      <InScrollArea>
        <Growing />
      </InScrollArea>,
    );
    await screen.findByText('turn 0');
    const main = screen.getByRole('main');
    let contentHeight = 20 * 140;
    Object.defineProperty(main, 'scrollHeight', { get: () => contentHeight });
    main.scrollTop = from;
    fireEvent.scroll(main);
    contentHeight = 21 * 140;
    await userEvent.click(screen.getByRole('button', { name: 'one more' }));
    await waitFor(() => expect(main.scrollTop).toBe(to));
  });
});

describe('tool views', () => {
  it('preview a long result on one line and open it whole, CLAUDE.md listings counted', async () => {
    const listing = `Memory files:\\n└ ./CLAUDE.md\\n// CLAUDE.md is read first\\n${'x'.repeat(100)}`;
    renderView(<ToolResultView content={listing} />);
    expect(screen.getByTestId('tool-result')).toHaveTextContent(/^Memory files:\\n└ \.\/CLAUDE\.md.*\.\.\.$/);
    await userEvent.click(screen.getByRole('button', { name: '▼ Show' }));
    expect(screen.getByText('Found 1 CLAUDE.md file')).toBeInTheDocument();
    expect(screen.getByTestId('tool-result')).toHaveTextContent('x'.repeat(100));
    expect(screen.getByRole('button', { name: '▲ Hide' })).toBeInTheDocument();
  });

  it('offer the input of a call only when it has one', () => {
    renderView(<ToolUseView content={{ name: 'Bash', input: { command: 'npm test' } }} />);
    expect(screen.getByTestId('tool-summary')).toHaveTextContent('npm test');
    expect(screen.getAllByRole('button', { name: '▼ Show' })).toHaveLength(1);
    renderView(<ToolUseView content={{ name: 'Stop', input: undefined }} />);
    expect(screen.getAllByRole('button', { name: '▼ Show' })).toHaveLength(1);
  });
});

describe('TodosTab', () => {
  const at = (minutes: number) => new Date(Date.UTC(2026, 11, 1, 10, minutes)).toISOString();
  const write = (minutes: number, statuses: string[]) =>
    JSON.stringify({
      type: 'assistant',
      timestamp: at(minutes),
      message: { content: [{ type: 'tool_use', id: `t${minutes}`, name: 'TodoWrite', input: { todos: statuses.map((status, i) => ({ content: `Task ${i}`, status, activeForm: `Doing ${i}` })) } }] },
    });

  it('shows progress and durations of the latest list', () => {
    const text = [write(0, ['in_progress', 'pending', 'pending', 'pending', 'pending']), write(3, ['completed', 'completed', 'in_progress', 'pending', 'pending'])].join('\n');
    renderView(<TodosTab text={text} />);
    expect(screen.getByText('2 / 5 completed')).toBeInTheDocument();
    expect(screen.getByText('1 in progress')).toBeInTheDocument();
    expect(screen.getByTestId('todos-tab')).toHaveTextContent('3m 0s');
  });

  it('tells when there are no todos', () => {
    renderView(<TodosTab text="" />);
    expect(screen.getByText('No todos found')).toBeInTheDocument();
  });
});

describe('RatingControl', () => {
  it('picks a value and closes; Escape closes without one', async () => {
    const onRate = vi.fn();
    renderView(<RatingControl onRate={onRate} />);
    const control = screen.getByTitle('Click to rate');
    expect(control).toHaveTextContent('Rate');
    await userEvent.click(control);
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    await userEvent.click(control);
    await userEvent.click(screen.getByTitle('Meh / So-So'));
    expect(onRate).toHaveBeenCalledWith('meh');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('does nothing without a callback and keeps the click from the card behind', async () => {
    const behind = vi.fn();
    renderView(
      <div onClick={behind}>
        <RatingControl rating="meh" />
      </div>,
    );
    await userEvent.click(screen.getByTitle('Meh / So-So'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(behind).not.toHaveBeenCalled();
  });
});

describe('MessageCard', () => {
  it('opens the raw message on Shift+Click of its icon only, and copies its JSON', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const [item] = timelineOf(transcript([line({ type: 'user', content: 'hello there', at: 0 })])).items;
    if (item.displayType !== 'single') throw new Error('expected one message');
    renderView(<MessageCard item={item} />);
    const icon = screen.getByTitle('Shift+Click to view raw JSONL');
    await userEvent.click(icon);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(icon, { shiftKey: true });
    const dialog = screen.getByRole('dialog', { name: 'Debug: Raw JSONL Message' });
    expect(dialog).toHaveTextContent(`Message ID: ${item.id}`);
    expect(dialog).toHaveTextContent('Display Type: single');
    expect(screen.getByTestId('raw-message-json')).toHaveTextContent('"timestamp": "2026-12-01T10:00:00.000Z"');
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith(JSON.stringify(item.originalMessage, null, 2));
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws the raw message over the whole page, outside its card; Escape and the backdrop close it', async () => {
    const [item] = timelineOf(transcript([line({ type: 'user', content: 'hello there', at: 0 })])).items;
    if (item.displayType !== 'single') throw new Error('expected one message');
    renderView(<MessageCard item={item} />);
    const open = () => fireEvent.click(screen.getByTitle('Shift+Click to view raw JSONL'), { shiftKey: true });
    open();
    const backdrop = screen.getByTestId('dialog-backdrop');
    expect(backdrop.parentElement).toBe(document.body);
    expect(screen.getByTestId('message-card').contains(backdrop)).toBe(false);
    await userEvent.click(screen.getByTestId('raw-message-json'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    await userEvent.click(screen.getByTestId('dialog-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the kind as a coloured picture, or as a chip when the kind has none', () => {
    const lines = [
      line({ type: 'user', content: 'hello there', at: 0 }),
      line({ type: 'assistant', content: [toolUse('c1', 'Grep', { pattern: 'x' })], at: 1, providerMetadata: { has_intention: true, intention_summary: 'Look for x' } }),
    ];
    const [user, call] = timelineOf(transcript(lines)).items;
    if (user.displayType !== 'single' || call.displayType !== 'single') throw new Error('expected two messages');
    renderView(<MessageCard item={user} />);
    renderView(<MessageCard item={call} />);
    const [userIcon, callIcon] = screen.getAllByTitle('Shift+Click to view raw JSONL');
    expect(userIcon.querySelector('svg')).toHaveClass('text-info');
    expect(callIcon.querySelector('svg')).toBeNull();
    expect(callIcon).toHaveTextContent('TOOL');
  });
});

describe('message blocks', () => {
  it.each([
    ['bash', 'CODE', 'text-primary'],
    ['sh', 'CODE', 'text-primary'],
    ['text', 'PRE', 'opacity-70'],
    ['output', 'PRE', 'opacity-70'],
    ['python', 'PRE', 'overflow-auto'],
  ])('the code view draws %s as its own box', (language, tag, look) => {
    const { container } = renderView(<CodeView content="echo <b>hi</b>" language={language} />);
    const box = container.firstElementChild!;
    expect([box.tagName, box.classList.contains(look), box.textContent]).toEqual([tag, true, 'echo <b>hi</b>']);
    expect(box.querySelector('b, span')).toBeNull();
  });

  it('tells when a message has no blocks or one of an unknown type, and when a list has no messages', () => {
    renderView(<BlockList blocks={[]} />);
    renderView(<BlockList blocks={[{ type: 'image', content: 'x' } as unknown as DisplayBlock]} />);
    renderView(<MessageList items={[]} />);
    expect(screen.getByText('No content')).toBeInTheDocument();
    expect(screen.getByText('Unknown content type')).toBeInTheDocument();
    expect(screen.getByText('No messages to display')).toBeInTheDocument();
  });

  it('shows a placeholder until the Markdown is rendered', async () => {
    renderView(<MarkdownText content="has **bold** text" showRaw={false} />);
    expect(screen.getByText('Loading markdown...')).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector('.markdown-body strong')).toHaveTextContent('bold'));
  });

  it('keeps rendered Markdown and opened tools when a card is drawn again', async () => {
    const store = new Map<string, unknown>();
    const blocks: DisplayBlock[] = [
      { type: 'text', content: 'has **bold** text' },
      { type: 'tool_use', content: { name: 'Bash', input: { command: 'ls' } }, metadata: { collapsed: true } },
    ];
    const card = (
      <ViewStateStore store={store}>
        <ViewStateScope name="row-1">
          <BlockList blocks={blocks} />
        </ViewStateScope>
      </ViewStateStore>
    );
    const first = renderView(card);
    await userEvent.click(screen.getByTitle('Show rendered markdown'));
    await userEvent.click(screen.getByRole('button', { name: '▼ Show' }));
    first.unmount();
    renderView(card);
    expect(screen.getByRole('button', { name: '▲ Hide' })).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector('.markdown-body strong')).not.toBeNull());
  });
});

describe('flashCard', () => {
  it('pulses the background at 150, 300 and 450 ms and removes the highlight at 2 s', () => {
    vi.useFakeTimers();
    const card = document.createElement('div');
    const strong = () => card.classList.contains('bg-primary/20');
    flashCard(card);
    const seen = [0, 150, 300, 450, 1999].map((at, i, all) => {
      vi.advanceTimersByTime(at - (all[i - 1] ?? 0));
      return strong();
    });
    expect(seen).toEqual([false, true, false, true, true]);
    expect(card.classList.contains('outline-primary')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(card.className).toBe('');
    vi.useRealTimers();
  });
});

describe('PhaseTimelineView', () => {
  it('shows the flow figures and each phase with its steps, duration and start', () => {
    renderView(
      <PhaseTimelineView
        analysis={{
          totalPhases: 2,
          totalSteps: 9,
          sessionDurationMs: 2 * 3600_000 + 5 * 60_000,
          pattern: 'Spec → Exec',
          phases: [
            { phaseType: 'initial_specification', startStep: 1, endStep: 2, stepCount: 2, summary: 'Asked for a parser', durationMs: 45_000, timestamp: '2026-12-01T15:04:05Z' },
            { phaseType: 'made_up', startStep: 3, endStep: 9, stepCount: 7, summary: 'Built it', durationMs: 200_000 },
          ],
        }}
      />,
    );
    expect(screen.getByText('Duration').nextSibling).toHaveTextContent('2h 5m');
    expect(screen.getByText('Spec → Exec')).toBeInTheDocument();
    const [first, second] = screen.getAllByTestId('phase-card');
    expect(first).toHaveTextContent('Initial Specification');
    expect(first).toHaveTextContent('Steps: 1-2 (2 messages)');
    expect(first).toHaveTextContent('Duration: 45s');
    expect(first).toHaveTextContent(`Started: ${new Date('2026-12-01T15:04:05Z').toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: true })}`);
    expect(second).toHaveTextContent('Made Up');
    expect(second).toHaveTextContent('Duration: 3m 20s');
    expect(second).not.toHaveTextContent('Started:');
  });

  it('draws a phase whose type names a member every object inherits as any other unknown type', () => {
    const phase = (phaseType: string) => ({ phaseType, startStep: 1, endStep: 1, stepCount: 1, summary: phaseType, durationMs: 1000 });
    const types = ['constructor', 'toString', '__proto__', 'hasOwnProperty'];
    renderView(<PhaseTimelineView analysis={{ totalPhases: 4, totalSteps: 4, sessionDurationMs: 4000, pattern: '', phases: types.map(phase) }} />);
    expect(screen.getAllByTestId('phase-card').map((card) => card.querySelector('.font-semibold')?.textContent?.trim())).toEqual(['Constructor', 'ToString', 'Proto', 'HasOwnProperty']);
  });
});
