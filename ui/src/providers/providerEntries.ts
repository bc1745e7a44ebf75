// What the page knows of each provider, as plain data: read by the views, and by the transcript
// parsers and metric processors, which also run in workers and in Node (no bridge, no window).

export type Platform = 'win32' | 'darwin' | 'linux';

/** One drawn element of a mark on a 24-unit grid: its SVG tag and attributes. */
export type MarkShape = ['rect' | 'circle' | 'path', Record<string, string>];

/** Everything the page knows of one provider. */
export interface ProviderEntry {
  /** As the Providers page, the sidebar and the Overview name it. */
  name: string;
  /** As the Dashboard, the Sessions filter and the Logs page name it; also the native side's name. */
  shortName: string;
  /** Its place among the short names, which the Dashboard and the Sessions filter list in their own order. */
  shortListPosition: number;
  description: string;
  homes: Partial<Record<Platform, string>> & { linux: string };
  /**
   * Our own mark, its shapes and colours unlike any other provider's so that no two look alike in a
   * list; those drawn smaller on a white tile keep their contrast on a dark sidebar.
   */
  mark: { shapes: MarkShape[]; onTile: boolean };
  /** The name in its watcher's commands, and whether the window may start and stop that watcher. */
  watcher: { name: string; controls: boolean };
  /** Whether the native side writes a log of its own, offered on the Logs page. */
  ownLog: boolean;
  /** The text that names a listed project in the saved selection. */
  projectKey: 'name' | 'path';
  /** How the metrics step checks a transcript's first lines before reading it. */
  contentCheck: 'json' | 'claude-messages' | 'canonical' | 'gemini-marks';
  /** Whether its sessions carry the git changes that give the git-diff metrics. */
  gitDiffMetrics: boolean;
}

/** The six providers, in the order of the sidebar and the Overview. */
const ENTRIES = {
  'claude-code': {
    name: 'Claude Code',
    shortName: 'Claude Code',
    shortListPosition: 0,
    description: 'AI assistant for coding with Claude',
    homes: { linux: '~/.claude' },
    // A prompt: chevron and cursor on a terracotta square.
    mark: {
      onTile: false,
      shapes: [
        ['rect', { width: '24', height: '24', rx: '6', fill: '#d97757' }],
        ['path', { d: 'M7 7.5l4.5 4.5L7 16.5', fill: 'none', stroke: '#fff', strokeWidth: '2.4', strokeLinecap: 'round', strokeLinejoin: 'round' }],
        ['path', { d: 'M13 16.5h4.5', stroke: '#fff', strokeWidth: '2.4', strokeLinecap: 'round' }],
      ],
    },
    watcher: { name: 'claude', controls: true },
    ownLog: true,
    projectKey: 'name',
    contentCheck: 'claude-messages',
    gitDiffMetrics: true,
  },
  'github-copilot': {
    name: 'GitHub Copilot',
    shortName: 'GitHub Copilot',
    shortListPosition: 2,
    description: 'GitHub Copilot CLI assistant',
    homes: { linux: '~/.copilot' },
    // Two overlapping discs: the pilot and the one beside it.
    mark: {
      onTile: true,
      shapes: [
        ['circle', { cx: '8.5', cy: '12', r: '7', fill: '#8957e5' }],
        ['circle', { cx: '15.5', cy: '12', r: '7', fill: '#2f81f7', fillOpacity: '0.85' }],
      ],
    },
    watcher: { name: 'copilot', controls: true },
    ownLog: false,
    projectKey: 'name',
    contentCheck: 'json',
    gitDiffMetrics: false,
  },
  opencode: {
    name: 'OpenCode',
    shortName: 'OpenCode',
    shortListPosition: 3,
    description: 'Open source coding assistant',
    homes: { win32: '%LOCALAPPDATA%/opencode', linux: '~/.local/share/opencode' },
    // An open pair of brackets on a dark square, rimmed so that it shows on a dark page too.
    mark: {
      onTile: false,
      shapes: [
        ['rect', { x: '0.75', y: '0.75', width: '22.5', height: '22.5', rx: '5.5', fill: '#1f2937', stroke: '#94a3b8', strokeWidth: '1.5' }],
        ['path', { d: 'M9.5 6H6.5v12h3M14.5 6h3v12h-3', fill: 'none', stroke: '#f9fafb', strokeWidth: '2.2', strokeLinejoin: 'round' }],
      ],
    },
    watcher: { name: 'opencode', controls: true },
    ownLog: true,
    projectKey: 'name',
    contentCheck: 'json',
    gitDiffMetrics: false,
  },
  codex: {
    name: 'OpenAI Codex',
    shortName: 'Codex',
    shortListPosition: 4,
    description: 'OpenAI Codex integration',
    homes: { linux: '~/.codex' },
    // A ring inside a green hexagon.
    mark: {
      onTile: true,
      shapes: [
        ['path', { d: 'M12 1.5l9.1 5.25v10.5L12 22.5l-9.1-5.25V6.75z', fill: '#10a37f' }],
        ['circle', { cx: '12', cy: '12', r: '4.2', fill: 'none', stroke: '#fff', strokeWidth: '2.4' }],
      ],
    },
    watcher: { name: 'codex', controls: true },
    ownLog: true,
    projectKey: 'name',
    contentCheck: 'json',
    gitDiffMetrics: false,
  },
  'gemini-code': {
    name: 'Gemini Code',
    shortName: 'Gemini Code',
    shortListPosition: 5,
    description: 'Google Gemini AI coding assistant',
    homes: { linux: '~/.gemini' },
    // Twins: two linked dots on a blue disc.
    mark: {
      onTile: false,
      shapes: [
        ['circle', { cx: '12', cy: '12', r: '11.5', fill: '#4f7ef0' }],
        ['path', { d: 'M8 12h8', stroke: '#fff', strokeWidth: '1.8' }],
        ['circle', { cx: '8', cy: '12', r: '2.8', fill: '#fff' }],
        ['circle', { cx: '16', cy: '12', r: '2.8', fill: '#fff' }],
      ],
    },
    // Its watcher follows the settings alone, so the window offers no start or stop.
    watcher: { name: 'gemini', controls: false },
    ownLog: false,
    projectKey: 'path',
    contentCheck: 'gemini-marks',
    gitDiffMetrics: false,
  },
  cursor: {
    name: 'Cursor CLI',
    shortName: 'Cursor CLI',
    shortListPosition: 1,
    description: 'AI-powered code editor',
    homes: { linux: '~/.cursor' },
    // A text cursor.
    mark: {
      onTile: true,
      shapes: [
        [
          'path',
          {
            d: 'M7.5 3h2.5c1 0 2 .8 2 2v14c0 1.2-1 2-2 2H7.5M16.5 3H14c-1 0-2 .8-2 2M16.5 21H14c-1 0-2-.8-2-2',
            fill: 'none',
            stroke: '#111827',
            strokeWidth: '2.2',
            strokeLinecap: 'round',
          },
        ],
      ],
    },
    watcher: { name: 'cursor', controls: true },
    ownLog: false,
    projectKey: 'name',
    contentCheck: 'canonical',
    gitDiffMetrics: false,
  },
} as const satisfies Record<string, ProviderEntry>;

export type ProviderId = keyof typeof ENTRIES;

export interface ProviderDefinition extends ProviderEntry {
  id: ProviderId;
  defaultHomeDirectory: string;
  setupInstructionsFile: string;
}

export function platformOf(platformText: string): Platform {
  const platform = platformText.toLowerCase();
  if (platform.includes('win')) return 'win32';
  if (platform.includes('mac')) return 'darwin';
  return 'linux';
}

export function isProviderId(id: string): id is ProviderId {
  return Object.hasOwn(ENTRIES, id);
}

export function defaultHome(id: string, platform: Platform = platformOf(globalThis.navigator?.platform ?? '')): string {
  if (!isProviderId(id)) return '~';
  const homes: ProviderEntry['homes'] = ENTRIES[id].homes;
  return homes[platform] ?? homes.linux;
}

/** The providers, in the order of the sidebar and the Overview. */
export const PROVIDERS: readonly ProviderDefinition[] = (Object.keys(ENTRIES) as ProviderId[]).map((id) => ({
  ...(ENTRIES[id] as ProviderEntry),
  id,
  defaultHomeDirectory: defaultHome(id),
  setupInstructionsFile: `${id}.md`,
}));

/** The providers in the Dashboard's and the Sessions filter's order. */
export const SHORT_LIST: readonly ProviderDefinition[] = [...PROVIDERS].sort((a, b) => a.shortListPosition - b.shortListPosition);

/** The catalogue entry of an id, or nothing for an id outside it. */
export function findProvider(providerId: string): ProviderDefinition | undefined {
  return PROVIDERS.find(({ id }) => id === providerId);
}

/** The native commands that start, stop and report on the provider's watcher. */
export function watcherCommands(providerId: ProviderId) {
  const { name } = ENTRIES[providerId].watcher;
  return { name, start: `start_${name}_watcher`, stop: `stop_${name}_watcher`, status: `get_${name}_watcher_status` } as const;
}

/** The provider's watcher can be started and stopped from the window. */
export function hasWatcherControls(providerId: string): boolean {
  return isProviderId(providerId) && ENTRIES[providerId].watcher.controls;
}
