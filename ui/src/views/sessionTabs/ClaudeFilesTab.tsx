import { useQuery } from '@tanstack/react-query';
import { ChevronDown, ChevronRight, FileCode, FileText, Loader2 } from 'lucide-react';
import { useMemo } from 'react';
import { command } from '../../lib/native';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { formatSize } from '../../lib/formatSize';
import { CodeBlock } from './CodeBlock';
import { counted } from './counted';
import { claudeFileCounts, type ClaudeFile, type ClaudeFileType } from './projectFiles';
import { badgeClass, ExpandButtons } from './tabParts';
import { useExpandedSet } from './useExpandedSet';

const TYPE_LABEL: Partial<Record<ClaudeFileType, string>> = { command: 'Command', skill: 'Skill', config: 'Config' };

/** The files of the project's .claude folder; a failed scan reads as none. */
export function useClaudeFiles(cwd: string | null | undefined, enabled = true) {
  return useQuery({
    queryKey: ['claude-files', cwd],
    queryFn: async (): Promise<ClaudeFile[]> => {
      try {
        return (await command('scan_claude_files', { cwd: cwd ?? '' })) as ClaudeFile[];
      } catch (error) {
        console.error('Failed to scan Claude files:', error);
        return [];
      }
    },
    enabled: enabled && Boolean(cwd),
    staleTime: 300_000,
    gcTime: 600_000,
  });
}

function ClaudeFileCard({ file, open, onToggle }: { file: ClaudeFile; open: boolean; onToggle: () => void }) {
  const label = TYPE_LABEL[file.file_type];
  const { name, description } = file.metadata ?? {};
  const Icon = file.file_type === 'config' ? FileCode : FileText;
  return (
    <div className="rounded-lg border border-base-300 bg-base-100" data-testid="claude-file">
      <button type="button" className="flex w-full items-center gap-2 p-2 text-left hover:bg-base-200" onClick={onToggle} aria-expanded={open}>
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <Icon size={16} className="shrink-0 opacity-70" />
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate font-mono text-sm">{file.relative_path}</span>
          {description && <span className="truncate text-xs opacity-70">{description}</span>}
        </span>
        {label && <span className={`${badgeClass} bg-primary/15 text-primary`}>{label}</span>}
        <span className="text-xs opacity-70">{formatSize(file.size)}</span>
      </button>
      {open && (
        <div className="border-t border-base-300 p-3">
          {(name || description) && (
            <dl className="mb-3 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 border-b border-base-300 pb-3 text-sm">
              {name && (
                <>
                  <dt className="font-semibold">Name</dt>
                  <dd>{name}</dd>
                </>
              )}
              {description && (
                <>
                  <dt className="font-semibold">Description</dt>
                  <dd>{description}</dd>
                </>
              )}
            </dl>
          )}
          <CodeBlock code={file.content} language={file.file_type === 'config' ? 'json' : 'markdown'} />
        </div>
      )}
    </div>
  );
}

/** Claude Code's commands, skills and configuration files of one project. */
export function ClaudeFilesTab({ project }: { project: { id: string; cwd: string | null } }) {
  const { expanded, toggle, expandAll, collapseAll } = useExpandedSet();
  const query = useClaudeFiles(project.cwd);
  const files = useMemo(() => query.data ?? [], [query.data]);
  const counts = useMemo(() => claudeFileCounts(files), [files]);

  if (query.isLoading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  if (files.length === 0)
    return (
      <div className="flex flex-col items-center gap-2 p-8 text-center opacity-70" data-testid="claude-tab">
        <ProviderIcon providerId="claude-code" size={64} />
        <p className="font-medium">No Claude configuration found</p>
        <p className="text-sm">
          This project doesn&apos;t have a .claude folder yet. Add commands, skills, or configuration to customize Claude Code for this project.
        </p>
      </div>
    );

  const totalSize = files.reduce((sum, file) => sum + file.size, 0);
  const typeBadges = [
    counts.command > 0 && counted(counts.command, 'command'),
    counts.skill > 0 && counted(counts.skill, 'skill'),
    counts.config > 0 && counted(counts.config, 'config file'),
  ].filter((text): text is string => Boolean(text));
  return (
    <div className="flex flex-col gap-3" data-testid="claude-tab">
      <div className="flex flex-wrap items-center gap-2 rounded-lg bg-base-100 p-3 text-sm shadow-sm" data-testid="claude-summary">
        <span className={`${badgeClass} bg-base-200`}>
          <ProviderIcon providerId="claude-code" size={16} />
          {counted(files.length, 'file')}
        </span>
        {typeBadges.map((text) => (
          <span key={text} className={`${badgeClass} bg-base-200`}>
            {text}
          </span>
        ))}
        <span className="opacity-70">{formatSize(totalSize)}</span>
        <div className="ml-auto flex gap-2">
          <ExpandButtons onExpand={() => expandAll(files.map((file) => file.file_path))} onCollapse={collapseAll} />
        </div>
      </div>
      {files.map((file) => (
        <ClaudeFileCard key={file.file_path} file={file} open={expanded.has(file.file_path)} onToggle={() => toggle(file.file_path)} />
      ))}
    </div>
  );
}
