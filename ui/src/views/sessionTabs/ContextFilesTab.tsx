import { useQuery } from '@tanstack/react-query';
import { ChevronDown, ChevronRight, FileText, Loader2 } from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import { command } from '../../lib/native';
import { formatSize } from '../../lib/formatSize';
import { CodeBlock } from './CodeBlock';
import { counted } from './counted';
import { contextReadCounts, previewLines, toContextFile, type ContextFile, type PreviewLine } from './projectFiles';
import type { SessionView } from './sessionView';
import { badgeClass, ExpandButtons, FailureBox, InfoBox, Switch } from './tabParts';
import { useExpandedSet } from './useExpandedSet';

const FRESH_MS = 60_000;
const FILE_VIEWS = [['raw', 'Raw'], ['preview', 'Preview']] as const;

function PreviewLineView({ line }: { line: PreviewLine }): ReactNode {
  switch (line.kind) {
    case 'h1':
      return <h1 className="mt-2 text-xl font-bold">{line.text}</h1>;
    case 'h2':
      return <h2 className="mt-2 text-lg font-semibold">{line.text}</h2>;
    case 'h3':
      return <h3 className="mt-1 font-semibold">{line.text}</h3>;
    case 'item':
      return <li className="ml-5 list-disc">{line.text}</li>;
    case 'gap':
      return <div className="h-2" />;
    default:
      return <p>{line.text}</p>;
  }
}

function ContextFileBody({ file }: { file: ContextFile }) {
  const [mode, setMode] = useState<'raw' | 'preview'>('raw');
  const lines = useMemo(() => (mode === 'preview' ? previewLines(file.content) : []), [mode, file.content]);
  return (
    <div className="border-t border-base-300 p-3">
      <div className="mb-2">
        <Switch options={FILE_VIEWS} value={mode} onChange={setMode} label="File view" />
      </div>
      {mode === 'raw' ? (
        <CodeBlock code={file.content} language="markdown" />
      ) : (
        <div className="text-sm" data-testid="context-preview">
          {lines.map((line, index) => (
            <PreviewLineView key={index} line={line} />
          ))}
        </div>
      )}
    </div>
  );
}

interface ContextFilesTabProps {
  session: Pick<SessionView, 'sessionId' | 'cwd'>;
  /** The session's transcript, for how often each file was read; null outside a session. */
  fileContent?: string | null;
  hideInfoBanner?: boolean;
}

/** The agent context files of the working directory, and how often the session read each. */
export function ContextFilesTab({ session, fileContent = null, hideInfoBanner = false }: ContextFilesTabProps) {
  const { expanded, toggle, expandAll, collapseAll } = useExpandedSet();
  const query = useQuery({
    queryKey: ['session-context', session.sessionId, session.cwd],
    queryFn: async () => (await command('scan_context_files', { cwd: session.cwd ?? '' })).map(toContextFile),
    enabled: Boolean(session.cwd),
    staleTime: FRESH_MS,
  });
  const files = useMemo(() => query.data ?? [], [query.data]);
  const reads = useMemo(() => contextReadCounts(fileContent, files), [fileContent, files]);

  if (query.isLoading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  if (query.isError)
    return <FailureBox title="Failed to load context files" error={query.error} />;
  if (files.length === 0)
    return (
      <div className="flex flex-col items-center gap-1 p-8 text-center opacity-70" data-testid="context-tab">
        <FileText size={32} />
        <p className="font-medium">No context files found</p>
        <p className="text-sm">Looking for CLAUDE.md, AGENTS.md, or GEMINI.md files in this project</p>
      </div>
    );

  const totalSize = files.reduce((sum, file) => sum + file.size, 0);
  return (
    <div className="flex flex-col gap-3" data-testid="context-tab">
      {!hideInfoBanner && (
        <InfoBox title="Context Files Detected">
          These files provide instructions and context for AI coding agents. Files in .gitignore are automatically excluded.
          <br />
          Files marked with a badge show how many times they were accessed via Read tool calls in this session.
        </InfoBox>
      )}
      <div className="flex flex-wrap items-center gap-3 rounded-lg bg-base-100 p-3 text-sm shadow-sm">
        <span className="font-semibold" data-testid="context-count">{counted(files.length, 'file found', 'files found')}</span>
        <span className="opacity-70">{formatSize(totalSize)}</span>
        <div className="ml-auto flex gap-2">
          <ExpandButtons onExpand={() => expandAll(files.map((file) => file.filePath))} onCollapse={collapseAll} />
        </div>
      </div>
      {files.map((file) => {
        const readCount = reads.get(file.relativePath)?.toolCalls ?? 0;
        const open = expanded.has(file.filePath);
        return (
          <div
            key={file.filePath}
            className={`rounded-lg border ${readCount > 0 ? 'border-secondary bg-secondary/10' : 'border-base-300 bg-base-100'}`}
            data-testid="context-file"
          >
            <button type="button" className="flex w-full items-center gap-2 p-2 text-left hover:bg-base-200" onClick={() => toggle(file.filePath)} aria-expanded={open}>
              {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
              <FileText size={16} className="shrink-0 opacity-70" />
              <span className="flex-1 truncate font-mono text-sm" data-testid="context-file-path">{file.relativePath}</span>
              {readCount > 0 && <span className={`${badgeClass} bg-secondary text-secondary-content`}>{`Read ${readCount}x`}</span>}
              <span className="text-xs opacity-70">{formatSize(file.size)}</span>
            </button>
            {open && <ContextFileBody file={file} />}
          </div>
        );
      })}
    </div>
  );
}
