import { FolderGit2, Loader2, RefreshCw } from 'lucide-react';
import { Link } from 'react-router';
import { counted } from '../sessionTabs/counted';
import { badgeClass, buttonClass } from '../sessionTabs/tabParts';
import { formatProjectDate, projectTypeBadge, useProjects, type Project } from './projects';
import { RepositoryButton } from './RepositoryButton';

function ProjectTile({ project }: { project: Project }) {
  const type = projectTypeBadge(project.type);
  return (
    <Link
      to={`/projects/${encodeURIComponent(project.id)}`}
      className="flex flex-col gap-2 rounded-lg bg-base-100 p-4 shadow-sm hover:shadow-md"
      data-testid="project-card"
    >
      <div className="flex items-start gap-2">
        <FolderGit2 size={18} className="mt-0.5 shrink-0 text-primary" />
        <h2 className="flex-1 truncate font-semibold">{project.name}</h2>
        <span className={`${badgeClass} ${type.colour}`} data-testid="project-type">{type.label}</span>
      </div>
      {project.githubRepo && <RepositoryButton remote={project.githubRepo} className="self-start" />}
      <div className="mt-auto flex justify-between text-xs opacity-70">
        <span>{counted(project.sessionCount, 'session')}</span>
        <span>{`Last activity: ${formatProjectDate(project.updatedAt)}`}</span>
      </div>
    </Link>
  );
}

export function ProjectsPage() {
  const { projects, loading, error, refetch } = useProjects();
  if (loading) return <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />;
  if (error)
    return (
      <div className="rounded-lg border border-error bg-error/10 p-3 text-sm" role="alert">
        {error}
      </div>
    );
  return (
    <section className="space-y-4">
      <div className="flex items-center gap-3">
        <div className="flex-1">
          <h1 className="text-2xl font-semibold">Projects</h1>
          <p className="opacity-70" data-testid="project-count">{counted(projects.length, 'project found', 'projects found')}</p>
        </div>
        <button type="button" className={buttonClass} onClick={() => void refetch()}>
          <RefreshCw size={14} />
          Refresh
        </button>
      </div>
      {projects.length === 0 ? (
        <div className="flex flex-col items-center gap-1 p-8 text-center opacity-70">
          <p className="font-medium">No projects found</p>
          <p className="text-sm">Projects will appear here as sessions are detected</p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
          {projects.map((project) => (
            <ProjectTile key={project.id} project={project} />
          ))}
        </div>
      )}
    </section>
  );
}
