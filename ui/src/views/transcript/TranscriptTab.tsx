import { ArrowDownUp, Settings } from 'lucide-react';
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import type { Timeline } from '../../transcript/displayProcessors';
import { MessageList, type MessageListHandle } from './MessageViews';
import { TokenUsageChart } from './TokenUsageChart';
import { filterTimeline, hiddenBanner, readSettings, writeSettings, type TranscriptSettings } from './transcriptFilter';

const OUTLINE = ['outline', 'outline-4', 'outline-offset-2', 'outline-primary'];
const BACKGROUND = { light: 'bg-primary/10', strong: 'bg-primary/20' };
// The background pulses three times, then the whole highlight goes.
const PULSES: [number, string][] = [
  [150, BACKGROUND.strong],
  [300, BACKGROUND.light],
  [450, BACKGROUND.strong],
];
const HIGHLIGHT_MS = 2000;

export function flashCard(card: HTMLElement) {
  const setBackground = (cls: string) => {
    card.classList.remove(BACKGROUND.light, BACKGROUND.strong);
    card.classList.add(cls);
  };
  card.classList.add(...OUTLINE);
  setBackground(BACKGROUND.light);
  for (const [at, cls] of PULSES) setTimeout(() => setBackground(cls), at);
  setTimeout(() => card.classList.remove(...OUTLINE, BACKGROUND.light, BACKGROUND.strong), HIGHLIGHT_MS);
}

interface SettingsPanelProps {
  settings: TranscriptSettings;
  change: (s: TranscriptSettings) => void;
  close: () => void;
  /** The button that opens the panel: its own click closes it, so a press there is not outside. */
  opener: RefObject<HTMLButtonElement | null>;
}

function SettingsPanel({ settings, change, close, opener }: SettingsPanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!panel.current?.contains(target) && !opener.current?.contains(target)) close();
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [close, opener]);
  const option = (key: 'showMeta' | 'showThinking', label: string, help: string) => (
    <label className="flex cursor-pointer gap-2 py-1">
      <input type="checkbox" className="checkbox checkbox-sm" checked={settings[key]} onChange={(e) => change({ ...settings, [key]: e.target.checked })} />
      <span>
        <span className="block text-sm">{label}</span>
        <span className="block text-xs opacity-60">{help}</span>
      </span>
    </label>
  );
  return (
    <div ref={panel} className="absolute right-0 top-full z-20 mt-1 w-80 max-w-[calc(100vw-2rem)] rounded-lg bg-base-100 p-3 shadow-lg">
      <h4 className="mb-2 font-semibold">Timeline Settings</h4>
      {option('showMeta', 'Show meta messages', 'Internal system messages that provide context but are not part of the main conversation.')}
      {option('showThinking', 'Show thinking blocks', 'AI reasoning and thought process blocks that explain how responses were formed.')}
    </div>
  );
}

export type TranscriptTabHandle = Pick<MessageListHandle, 'scrollToTop'>;

/** `controlsIn`: where the order and settings buttons go (the page's tab bar); else above the chart. */
export const TranscriptTab = forwardRef<TranscriptTabHandle, { timeline: Timeline; controlsIn?: HTMLElement | null }>(function TranscriptTab({ timeline, controlsIn }, ref) {
  const [settings, setSettings] = useState(() => readSettings(localStorage));
  const [panelOpen, setPanelOpen] = useState(false);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const list = useRef<MessageListHandle>(null);
  useEffect(() => writeSettings(localStorage, settings), [settings]);
  useImperativeHandle(ref, () => ({ scrollToTop: () => list.current?.scrollToTop() }));
  const view = useMemo(() => filterTimeline(timeline.items, settings), [timeline, settings]);
  const banner = hiddenBanner(view, settings);
  const scrollTo = (id: string) => {
    void list.current?.scrollToMessage(id).then((card) => card && flashCard(card));
  };
  const controls = (
    <div className={`relative flex justify-end gap-2 ${controlsIn ? '' : 'mb-2'}`} data-testid="transcript-controls">
      <button
        type="button"
        className={`btn btn-sm ${settings.newestFirst ? 'btn-primary' : 'btn-ghost'}`}
        onClick={() => setSettings({ ...settings, newestFirst: !settings.newestFirst })}
      >
        <ArrowDownUp size={14} />
        <span className="hidden sm:inline">{settings.newestFirst ? 'Newest First' : 'Oldest First'}</span>
      </button>
      <button ref={settingsButton} type="button" className="btn btn-ghost btn-sm" aria-expanded={panelOpen} onClick={() => setPanelOpen(!panelOpen)}>
        <Settings size={14} />
        <span className="hidden sm:inline">Settings</span>
      </button>
      {panelOpen && <SettingsPanel settings={settings} change={setSettings} close={() => setPanelOpen(false)} opener={settingsButton} />}
    </div>
  );
  return (
    <div data-testid="transcript-tab">
      {controlsIn ? createPortal(controls, controlsIn) : controls}
      <TokenUsageChart items={timeline.items} onMessageClick={scrollTo} />
      {banner && (
        <div className="alert mb-2 flex items-center justify-between text-sm" data-testid="hidden-banner">
          <div>
            <div>{banner[0]}</div>
            <div className="text-xs opacity-70">{banner[1]}</div>
          </div>
          <div className="flex gap-2">
            {!settings.showMeta && view.meta > 0 && (
              <button type="button" className="btn btn-xs" onClick={() => setSettings({ ...settings, showMeta: true })}>Show Meta</button>
            )}
            {!settings.showThinking && view.thinking > 0 && (
              <button type="button" className="btn btn-xs" onClick={() => setSettings({ ...settings, showThinking: true })}>Show Thinking</button>
            )}
          </div>
        </div>
      )}
      <MessageList ref={list} items={view.items} />
    </div>
  );
});
