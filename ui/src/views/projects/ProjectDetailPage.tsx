import { ArrowLeft, ExternalLink, Folder, FolderOpen, Loader2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useNavigate, useParams } from 'react-router';
import { command } from '../../lib/native';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { ChangesTab } from '../sessionTabs/ChangesTab';
import { ClaudeFilesTab, useClaudeFiles } from '../sessionTabs/ClaudeFilesTab';
import { ContextFilesTab } from '../sessionTabs/ContextFilesTab';
import { badgeClass, buttonClass } from '../sessionTabs/tabParts';
import { formatProjectDate, openRepository, repositoryLink, useProject, type Project } from './projects';
import { ProjectSessionsList } from './ProjectSessionsList';
import { RepositoryButton } from './RepositoryButton';

type TabId = 'sessions' | 'context' | 'claude' | 'changes';

function ProjectCard({ project }: { project: Project }) {
  const link = project.githubRepo ? repositoryLink(project.githubRepo) : null;
  const openFolder = () =>
    command('open_folder_in_os', { path: project.cwd }).catch((error: unknown) => console.error('Failed to open folder:', error));
  const viewOnGitHub = () => link && openRepository(link).catch((error: unknown) => console.error('Failed to open GitHub:', error));
  return (
    <div className="flex flex-wrap items-start gap-4 rounded-lg bg-base-100 p-4 shadow-sm" data-testid="project-detail-card">
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex items-center gap-2">
          <h2 className="truncate text-2xl font-bold">{project.name}</h2>
          <span className={`${badgeClass} bg-base-200`}>{project.type}</span>
        </div>
        <p className="flex items-center gap-1 font-mono text-sm opacity-80">
          <Folder size={14} />
          {project.cwd}
        </p>
        {project.githubRepo && <RepositoryButton remote={project.githubRepo} />}
        <p className="text-xs opacity-70" data-testid="project-dates">
          {`Created ${formatProjectDate(project.createdAt)}`}
          {project.updatedAt !== project.createdAt && ` • Updated ${formatProjectDate(project.updatedAt)}`}
          {` • ${project.sessionCount} sessions`}
        </p>
      </div>
      <div className="flex gap-2">
        <button type="button" className={buttonClass} onClick={() => void openFolder()}>
          <FolderOpen size={14} />
          Open Folder
        </button>
        {link?.url && (
          <button type="button" className={buttonClass} onClick={() => void viewOnGitHub()}>
            <ExternalLink size={14} />
            View on GitHub
          </button>
        )}
      </div>
    </div>
  );
}

function TabButton({ selected, onSelect, title, children }: { selected: boolean; onSelect: () => void; title: string; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={selected}
      title={title}
      onClick={onSelect}
      className={`inline-flex items-center gap-1 border-b-2 px-3 py-2 text-sm ${selected ? 'border-primary font-semibold text-primary' : 'border-transparent hover:bg-base-200'}`}
    >
      {children}
    </button>
  );
}

function ProjectTabs({ project }: { project: Project }) {
  const [tab, setTab] = useState<TabId>('sessions');
  const claudeFiles = useClaudeFiles(project.cwd).data ?? [];
  const hasClaude = claudeFiles.length > 0;
  const shown = tab === 'claude' && !hasClaude ? 'sessions' : tab;
  const view = {
    sessionId: `project-${project.id}`,
    cwd: project.cwd,
    first_commit_hash: 'HEAD',
    latest_commit_hash: 'HEAD',
    session_start_time: null,
    session_end_time: null,
  };
  return (
    <div className="space-y-4">
      <div role="tablist" className="flex flex-wrap border-b border-base-300">
        <TabButton selected={shown === 'sessions'} onSelect={() => setTab('sessions')} title="Recent Sessions">
          Recent Sessions <span className={`${badgeClass} bg-base-200`}>{project.sessionCount}</span>
        </TabButton>
        <TabButton selected={shown === 'context'} onSelect={() => setTab('context')} title="Context Files">
          Context
        </TabButton>
        {hasClaude && (
          <TabButton selected={shown === 'claude'} onSelect={() => setTab('claude')} title="Claude Configuration">
            <ProviderIcon providerId="claude-code" size={16} />
            Claude <span className={`${badgeClass} bg-base-200`}>{claudeFiles.length}</span>
          </TabButton>
        )}
        <TabButton selected={shown === 'changes'} onSelect={() => setTab('changes')} title="Git Changes">
          Changes
        </TabButton>
      </div>
      {shown === 'sessions' && <ProjectSessionsList projectId={project.id} />}
      {shown === 'context' && <ContextFilesTab session={view} hideInfoBanner />}
      {shown === 'claude' && <ClaudeFilesTab project={{ id: project.id, cwd: project.cwd }} />}
      {shown === 'changes' && <ChangesTab session={view} hideSessionInfo />}
    </div>
  );
}

export function ProjectDetailPage() {
  const { projectId = '' } = useParams();
  const navigate = useNavigate();
  const query = useProject(projectId);
  if (query.isLoading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  return (
    <section className="space-y-4">
      <div className="flex items-center justify-between">
        <h1 className="text-2xl font-semibold">Project Detail</h1>
        <button type="button" className={buttonClass} onClick={() => navigate('/projects')}>
          <ArrowLeft size={14} />
          Back to Projects
        </button>
      </div>
      {query.data ? (
        <>
          <ProjectCard project={query.data} />
          <ProjectTabs project={query.data} />
        </>
      ) : (
        <div className="rounded-lg border border-error bg-error/10 p-3 text-sm" role="alert">
          Project not found
        </div>
      )}
    </section>
  );
}
