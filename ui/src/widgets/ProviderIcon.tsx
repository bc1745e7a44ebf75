import { createElement } from 'react';
import { findProvider, type ProviderDefinition } from '../providers/providerEntries';

// Marks on a tile are drawn at this share of the tile, so that they keep their contrast on a dark sidebar.
const TILE_SHARE = 0.7;

function Mark({ provider, size, className }: { provider: ProviderDefinition; size: number; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} role="img" aria-label={`${provider.id} icon`} className={className}>
      {provider.mark.shapes.map(([tag, attributes], index) => createElement(tag, { key: index, ...attributes }))}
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
  const provider = findProvider(providerId);
  if (!provider) return null;
  const look = `shrink-0 ${muted ? 'opacity-60 grayscale' : ''} ${className}`;
  if (!provider.mark.onTile) return <Mark provider={provider} size={size} className={`inline-block ${look}`} />;
  return (
    <span className={`inline-flex items-center justify-center rounded-md bg-white ${look}`} style={{ width: size, height: size }} data-testid="provider-tile">
      <Mark provider={provider} size={Math.round(size * TILE_SHARE)} />
    </span>
  );
}
