import { PROVIDERS } from './catalogue';

/** A provider's mark; grey when the provider is unavailable. */
export function ProviderIcon({ providerId, size = 20, muted = false }: { providerId: string; size?: number; muted?: boolean }) {
  const provider = PROVIDERS.find(({ id }) => id === providerId);
  if (!provider) return null;
  return (
    <span
      role="img"
      aria-label={`${providerId} icon`}
      style={{ width: size, height: size, fontSize: size * 0.55 }}
      className={`inline-flex shrink-0 items-center justify-center rounded font-bold ${muted ? 'bg-base-300 text-neutral grayscale' : 'bg-primary text-primary-content'}`}
    >
      {provider.name[0]}
    </span>
  );
}
