import { useQuery } from '@tanstack/react-query';
import { ChevronDown, ChevronRight, Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { Diff, Hunk, parseDiff, tokenize, type HunkData, type HunkTokens } from 'react-diff-view';
import 'react-diff-view/style/index.css';
import { loadHighlighter, type Highlighter } from '../../lib/highlighter';
import { command } from '../../lib/native';
import { useTheme } from '../../theme/theme';
import { counted } from './counted';
import { diffTotals, toChangedFile, validHunks, type ChangedFile, type ChangeType } from './gitDiff';
import type { SessionView } from './sessionView';
import { badgeClass, buttonClass, ExpandButtons, FailureBox, InfoBox, Switch } from './tabParts';
import { useExpandedSet } from './useExpandedSet';
import './code.css';
import { ownEntry } from '../../lib/ownEntry';

type ViewMode = 'split' | 'unified';
const VIEW_MODES = [['split', 'Split'], ['unified', 'Unified']] as const;

const CHANGE_BADGE: Record<ChangeType, string> = {
  added: 'bg-success text-success-content',
  deleted: 'bg-error text-error-content',
  modified: 'bg-info text-info-content',
  renamed: 'bg-warning text-warning-content',
};
const DIFF_TYPE: Record<ChangeType, 'add' | 'delete' | 'modify' | 'rename'> = {
  added: 'add',
  deleted: 'delete',
  modified: 'modify',
  renamed: 'rename',
};

async function readDiff(session: SessionView): Promise<ChangedFile[]> {
  const args = {
    cwd: session.cwd ?? '',
    firstCommitHash: session.first_commit_hash ?? 'HEAD',
    latestCommitHash: session.latest_commit_hash,
    isActive: session.session_end_time === null,
    sessionStartTime: session.session_start_time,
    sessionEndTime: session.session_end_time,
  };
  console.log('Calling git diff with params:', args);
  const reply = await command('get_session_git_diff', args);
  console.log('Git diff result:', reply);
  const files = (Array.isArray(reply) ? reply : []).map(toChangedFile);
  console.log('Number of files:', files.length);
  if (files[0]) console.log('First file:', files[0], 'hunks:', files[0].hunks);
  return files;
}

/** The highlighter once the file's grammar is loaded; none for a file without a language. */
function useHighlighter(language: string | null): Highlighter | undefined {
  const [highlighter, setHighlighter] = useState<Highlighter | undefined>();
  useEffect(() => {
    if (!language) return;
    let live = true;
    void loadHighlighter([language]).then((loaded) => live && setHighlighter(() => loaded));
    return () => void (live = false);
  }, [language]);
  return highlighter;
}

function diffTokens(hunks: HunkData[], language: string | null, highlighter: Highlighter | undefined): HunkTokens | undefined {
  if (!highlighter || !language || !highlighter.registered(language) || hunks.length === 0) return undefined;
  try {
    // The viewer calls a refractor-shaped highlighter, (text, language), and takes the node list rather than its root.
    const adapter = { highlight: (text: string, lang: string) => highlighter.highlight(lang, text).children };
    return tokenize(hunks, { highlight: true, refractor: adapter as never, language });
  } catch (error) {
    console.warn(`Failed to highlight ${language}:`, error);
    return undefined;
  }
}

// The native hunks open with an "Index:" banner; the parser wants the text from the file headers on.
function parseHunks(text: string): HunkData[] {
  const headers = text.search(/^--- /m);
  return parseDiff(headers > 0 ? text.slice(headers) : text).flatMap((parsed) => parsed.hunks);
}

function FileDiffView({ file, viewMode }: { file: ChangedFile; viewMode: ViewMode }) {
  const { theme } = useTheme();
  const highlighter = useHighlighter(file.language);
  const hunks = useMemo(() => validHunks(file).flatMap(parseHunks), [file]);
  const tokens = useMemo(() => diffTokens(hunks, file.language, highlighter), [hunks, file.language, highlighter]);
  if (file.isBinary) return <p className="p-3 text-sm opacity-70">Binary file changed</p>;
  if (hunks.length === 0)
    return (
      <div className="p-3 text-sm opacity-70">
        <p>No valid diff content available</p>
        {file.hunks.length > 0 && <p className="text-warning">Invalid hunks detected - check console for details</p>}
      </div>
    );
  const style = theme.includes('light') ? 'code-light' : 'code-dark';
  return (
    <div className={`diff-view ${style} overflow-x-auto`} data-testid="diff-view" data-view={viewMode}>
      <Diff viewType={viewMode} diffType={ownEntry(DIFF_TYPE, file.changeType) ?? 'modify'} hunks={hunks} tokens={tokens}>
        {(shown) => shown.map((hunk) => <Hunk key={hunk.content} hunk={hunk} />)}
      </Diff>
    </div>
  );
}

function FileCard({ file, expanded, onToggle, viewMode }: { file: ChangedFile; expanded: boolean; onToggle: () => void; viewMode: ViewMode }) {
  return (
    <div className="rounded-lg border border-base-300 bg-base-100" data-testid="changed-file">
      <button type="button" className="flex w-full items-center gap-2 p-2 text-left hover:bg-base-200" onClick={onToggle} aria-expanded={expanded}>
        {expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <span className="flex-1 truncate font-mono text-sm" data-testid="changed-file-path">{file.newPath}</span>
        <span className={`${badgeClass} ${ownEntry(CHANGE_BADGE, file.changeType) ?? 'bg-neutral text-neutral-content'}`}>{file.changeType}</span>
        {file.isBinary && <span className={`${badgeClass} bg-base-300`}>binary</span>}
        <span className="font-mono text-xs text-success">+{file.stats.additions}</span>
        <span className="font-mono text-xs text-error">-{file.stats.deletions}</span>
      </button>
      {expanded && <FileDiffView file={file} viewMode={viewMode} />}
    </div>
  );
}

function SessionInfo({ live }: { live: boolean }) {
  const [title, text] = live
    ? [
        'Live Session - Showing All Changes',
        'This is an active session. Displaying both committed and uncommitted changes (staged, unstaged, and untracked files) made during the session.',
      ]
    : ['Showing Changes from Session Period', 'No commits were made during this session. Displaying uncommitted changes from the session time period.'];
  return <InfoBox title={title}>{text}</InfoBox>;
}

interface ChangesTabProps {
  session: SessionView;
  hasPendingChanges?: boolean;
  onRefresh?: () => void;
  hideSessionInfo?: boolean;
}

/** The changed files of a session (or of a project's working directory), each expandable into its diff. */
export function ChangesTab({ session, hasPendingChanges = false, onRefresh, hideSessionInfo = false }: ChangesTabProps) {
  const { expanded, toggle, expandAll, collapseAll } = useExpandedSet();
  const [viewMode, setViewMode] = useState<ViewMode>('split');
  const query = useQuery({
    queryKey: ['session-git-diff', session.sessionId],
    queryFn: () => readDiff(session),
    enabled: Boolean(session.cwd),
  });
  const files = useMemo(() => query.data ?? [], [query.data]);
  const totals = useMemo(() => diffTotals(files), [files]);
  const live = session.session_end_time === null;
  const sameCommits = session.first_commit_hash === session.latest_commit_hash;

  if (query.isLoading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  if (query.isError)
    return <FailureBox title="Failed to load git diff" error={query.error} />;
  if (files.length === 0)
    return (
      <div className="flex flex-col items-center gap-1 p-8 text-center opacity-70" data-testid="changes-tab">
        <p className="font-medium">No changes to display</p>
        <p className="text-sm">
          {sameCommits
            ? 'No commits were made during this session and no uncommitted changes found'
            : 'The first and latest commits have identical content'}
        </p>
      </div>
    );

  const refresh = () => {
    void query.refetch();
    onRefresh?.();
  };
  return (
    <div className="flex flex-col gap-3" data-testid="changes-tab">
      {!hideSessionInfo && (live || sameCommits) && <SessionInfo live={live} />}
      <div className="flex flex-wrap items-center gap-3 rounded-lg bg-base-100 p-3 text-sm shadow-sm">
        <span className="font-semibold" data-testid="changes-files">{counted(files.length, 'file changed', 'files changed')}</span>
        <span className="text-success" data-testid="changes-additions">{`${totals.additions} additions`}</span>
        <span className="text-error" data-testid="changes-deletions">{`${totals.deletions} deletions`}</span>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          <button
            type="button"
            className={`${buttonClass} ${hasPendingChanges ? 'border-warning bg-warning text-warning-content' : ''}`}
            title={hasPendingChanges ? 'New changes detected - click to refresh' : 'Refresh changes'}
            disabled={query.isFetching}
            onClick={refresh}
          >
            <RefreshCw size={14} className={query.isFetching ? 'animate-spin' : ''} />
            {hasPendingChanges && 'Update Available'}
          </button>
          <ExpandButtons onExpand={() => expandAll(files.map((file) => file.newPath))} onCollapse={collapseAll} />
          <Switch options={VIEW_MODES} value={viewMode} onChange={setViewMode} label="Diff view" />
        </div>
      </div>
      {files.map((file) => (
        <FileCard
          key={`${file.oldPath}\u0000${file.newPath}`}
          file={file}
          expanded={expanded.has(file.newPath)}
          onToggle={() => toggle(file.newPath)}
          viewMode={viewMode}
        />
      ))}
    </div>
  );
}
