export function Spinner({ small = false }: { small?: boolean }) {
  const size = small ? 'size-4 border-2' : 'size-6 border-3';
  return <span role="status" aria-label="Loading" className={`${size} inline-block animate-spin rounded-full border-base-300 border-t-primary`} />;
}
