import { useQuery } from '@tanstack/react-query';
import { errorMessage } from '../../lib/errorMessage';
import { command, type ProjectSummary } from '../../lib/native';
import { openExternally } from '../../providers/catalogue';
import { repositoryWebUrl } from '../../lib/repositoryUrl';
import { ownEntry } from '../../lib/ownEntry';

export interface Project {
  id: string;
  name: string;
  githubRepo: string | null;
  cwd: string;
  type: string;
  createdAt: number;
  updatedAt: number;
  sessionCount: number;
}

export function toProject(summary: ProjectSummary): Project {
  return {
    id: summary.id,
    name: summary.name,
    githubRepo: summary.githubRepo || null,
    cwd: summary.cwd,
    type: summary.type ?? '',
    createdAt: summary.createdAt,
    updatedAt: summary.updatedAt,
    sessionCount: summary.sessionCount ?? 0,
  };
}

const TYPES: Record<string, { label: string; colour: string }> = {
  nodejs: { label: 'Node.js', colour: 'bg-success text-success-content' },
  rust: { label: 'Rust', colour: 'bg-error text-error-content' },
  python: { label: 'Python', colour: 'bg-info text-info-content' },
  go: { label: 'Go', colour: 'bg-primary text-primary-content' },
  generic: { label: 'Generic', colour: 'bg-neutral text-neutral-content' },
};

export function projectTypeBadge(type: string): { label: string; colour: string } {
  return ownEntry(TYPES, type) ?? { label: type, colour: 'bg-neutral text-neutral-content' };
}

// One formatter for every tile: a date formatted with its own options builds a formatter each time,
// and the Projects page took a frame's time for twenty tiles.
const PROJECT_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** "Mar 10, 2024". */
export function formatProjectDate(millis: number): string {
  return PROJECT_DATE.format(new Date(millis));
}

export interface RepositoryLink {
  /** The address as the card shows it: without the GitHub site and ".git". */
  label: string;
  /** The web address to open, or null when the remote is no web address. */
  url: string | null;
}

/** A git remote as a web address: ssh and scp-style remotes become https; anything else opens nowhere. */
export function repositoryLink(remote: string): RepositoryLink {
  const trimmed = remote.trim();
  const url = repositoryWebUrl(trimmed)?.replace(/\/+$/, '').replace(/\.git$/, '') ?? null;
  const label = (url ?? trimmed).replace(/^https?:\/\/(www\.)?github\.com\//i, '').replace(/\.git$/, '');
  return { label, url };
}

/** Opens the repository in the system browser; a remote that is no web address is refused. */
export function openRepository(link: RepositoryLink): Promise<null> {
  return link.url ? openExternally(link.url) : Promise.reject(new Error(`Not a web address: ${link.label}`));
}

/** Every project; read again each time a view that needs it mounts, and on demand. */
export function useProjects() {
  const query = useQuery({
    queryKey: ['projects'],
    queryFn: async () => {
      try {
        return (await command('get_all_projects')).map(toProject);
      } catch (error) {
        console.error('Failed to fetch projects:', error);
        throw error;
      }
    },
    staleTime: 0,
  });
  return {
    projects: query.data ?? [],
    loading: query.isLoading,
    error: query.error ? errorMessage(query.error) : null,
    refetch: query.refetch,
  };
}

export function useProject(projectId: string) {
  return useQuery({
    queryKey: ['project', projectId],
    queryFn: async () => {
      const reply = await command('get_project_by_id', { projectId });
      return reply ? toProject(reply) : null;
    },
  });
}
