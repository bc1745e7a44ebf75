import { ExternalLink, GitBranch } from 'lucide-react';
import type { MouseEvent } from 'react';
import { openRepository, repositoryLink } from './projects';

/** The project's remote: a button that opens it when it is a web address, else plain text. */
export function RepositoryButton({ remote, className = '' }: { remote: string; className?: string }) {
  const link = repositoryLink(remote);
  if (!link.url)
    return (
      <span className={`inline-flex items-center gap-1 text-xs opacity-70 ${className}`} data-testid="repository-text">
        <GitBranch size={12} />
        {link.label}
      </span>
    );
  const open = (event: MouseEvent) => {
    // Inside a card that is itself a link: open the repository, not the card.
    event.preventDefault();
    event.stopPropagation();
    openRepository(link).catch((error: unknown) => console.error('Failed to open GitHub:', error));
  };
  return (
    <button
      type="button"
      className={`inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-primary hover:bg-base-200 ${className}`}
      title={link.url}
      onClick={open}
      data-testid="repository-button"
    >
      <GitBranch size={12} />
      {link.label}
      <ExternalLink size={10} />
    </button>
  );
}
