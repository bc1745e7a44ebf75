import { displayName, type User } from '../stores/auth';

/** The account's picture, else the first letter of its display name on the primary colour. */
export function Avatar({ user, large = false }: { user: User; large?: boolean }) {
  const size = large ? 'size-16 text-2xl' : 'size-8 text-sm';
  if (user.avatarUrl) return <img src={user.avatarUrl} alt={displayName(user)} className={`${size} rounded-full object-cover`} />;
  const letter = (displayName(user)[0] ?? 'U').toUpperCase();
  return (
    <span aria-hidden className={`${size} flex items-center justify-center rounded-full bg-primary font-semibold text-primary-content`}>
      {letter}
    </span>
  );
}
