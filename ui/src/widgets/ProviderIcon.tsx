import type { ReactNode } from 'react';
import type { ProviderId } from '../lib/native';

// Our own simple marks on a 24-unit grid, one shape and colour each, so that no two providers look
// alike in a list.
const MARKS: Record<ProviderId, ReactNode> = {
  // A prompt: chevron and cursor on a terracotta square.
  'claude-code': (
    <>
      <rect width="24" height="24" rx="6" fill="#d97757" />
      <path d="M7 7.5l4.5 4.5L7 16.5" fill="none" stroke="#fff" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M13 16.5h4.5" stroke="#fff" strokeWidth="2.4" strokeLinecap="round" />
    </>
  ),
  // Two overlapping discs: the pilot and the one beside it.
  'github-copilot': (
    <>
      <circle cx="8.5" cy="12" r="7" fill="#8957e5" />
      <circle cx="15.5" cy="12" r="7" fill="#2f81f7" fillOpacity="0.85" />
    </>
  ),
  // An open pair of brackets on a dark square, rimmed so that it shows on a dark page too.
  opencode: (
    <>
      <rect x="0.75" y="0.75" width="22.5" height="22.5" rx="5.5" fill="#1f2937" stroke="#94a3b8" strokeWidth="1.5" />
      <path d="M9.5 6H6.5v12h3M14.5 6h3v12h-3" fill="none" stroke="#f9fafb" strokeWidth="2.2" strokeLinejoin="round" />
    </>
  ),
  // A ring inside a green hexagon.
  codex: (
    <>
      <path d="M12 1.5l9.1 5.25v10.5L12 22.5l-9.1-5.25V6.75z" fill="#10a37f" />
      <circle cx="12" cy="12" r="4.2" fill="none" stroke="#fff" strokeWidth="2.4" />
    </>
  ),
  // Twins: two linked dots on a blue disc.
  'gemini-code': (
    <>
      <circle cx="12" cy="12" r="11.5" fill="#4f7ef0" />
      <path d="M8 12h8" stroke="#fff" strokeWidth="1.8" />
      <circle cx="8" cy="12" r="2.8" fill="#fff" />
      <circle cx="16" cy="12" r="2.8" fill="#fff" />
    </>
  ),
  // A text cursor.
  cursor: (
    <path
      d="M7.5 3h2.5c1 0 2 .8 2 2v14c0 1.2-1 2-2 2H7.5M16.5 3H14c-1 0-2 .8-2 2M16.5 21H14c-1 0-2-.8-2-2"
      fill="none"
      stroke="#111827"
      strokeWidth="2.2"
      strokeLinecap="round"
    />
  ),
};

// Marks drawn smaller on a white tile, so that they keep their contrast on a dark sidebar.
const ON_TILE = new Set<string>(['codex', 'github-copilot', 'cursor']);
const TILE_SHARE = 0.7;

function Mark({ id, size, className }: { id: ProviderId; size: number; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} role="img" aria-label={`${id} icon`} className={className}>
      {MARKS[id]}
    </svg>
  );
}

interface Props {
  providerId: string;
  className?: string;
  size?: number;
  /** Grey, for a provider that is unavailable. */
  muted?: boolean;
}

/** A provider's mark; nothing for an id outside the catalogue. */
export function ProviderIcon({ providerId, className = '', size = 20, muted = false }: Props) {
  if (!Object.hasOwn(MARKS, providerId)) return null;
  const id = providerId as ProviderId;
  const look = `shrink-0 ${muted ? 'opacity-60 grayscale' : ''} ${className}`;
  if (!ON_TILE.has(id)) return <Mark id={id} size={size} className={`inline-block ${look}`} />;
  return (
    <span className={`inline-flex items-center justify-center rounded-md bg-white ${look}`} style={{ width: size, height: size }} data-testid="provider-tile">
      <Mark id={id} size={Math.round(size * TILE_SHARE)} />
    </span>
  );
}
