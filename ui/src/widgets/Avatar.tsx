import { useState } from 'react';
import { displayName, type User } from '../stores/auth';

/** The account's picture, else (also when the picture cannot be loaded) the first letter of its display name. */
export function Avatar({ user, large = false }: { user: User; large?: boolean }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const size = large ? 'size-16 text-2xl' : 'size-8 text-sm';
  if (user.avatarUrl && user.avatarUrl !== failedUrl) {
    const url = user.avatarUrl;
    return <img src={url} alt={displayName(user)} onError={() => setFailedUrl(url)} className={`${size} rounded-full object-cover`} />;
  }
  const letter = (displayName(user)[0] ?? 'U').toUpperCase();
  return (
    <span aria-hidden className={`${size} flex items-center justify-center rounded-full bg-primary font-semibold text-primary-content`}>
      {letter}
    </span>
  );
}
