/**
 * The window opens the page as "/index.html"; the routes know it as "/". Rewrites the address
 * before the router reads it, keeping the query and fragment.
 */
export function normalizeStartPath(): void {
  const { pathname, search, hash } = window.location;
  if (pathname !== '/index.html') return;
  window.history.replaceState(window.history.state, '', `/${search}${hash}`);
}
