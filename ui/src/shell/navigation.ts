import { FolderKanban, LayoutDashboard, List, Settings, Upload, type LucideIcon } from 'lucide-react';

export interface NavItem {
  label: string;
  to: string;
  icon: LucideIcon;
  tour?: string;
}

export const MAIN_ITEMS: readonly NavItem[] = [
  { label: 'Dashboard', to: '/', icon: LayoutDashboard },
  { label: 'All Sessions', to: '/sessions', icon: List, tour: 'sessions-nav' },
  { label: 'Projects', to: '/projects', icon: FolderKanban },
];

export const SYSTEM_ITEMS: readonly NavItem[] = [
  { label: 'Upload Queue', to: '/upload-queue', icon: Upload, tour: 'upload-queue-nav' },
  { label: 'Settings', to: '/settings', icon: Settings, tour: 'settings-nav' },
];

interface Location {
  pathname: string;
  search: string;
}

/** "All Sessions" only without a provider filter; every other item when the path is its target. */
export function isItemActive(item: NavItem, { pathname, search }: Location): boolean {
  if (item.to === '/sessions') return pathname === '/sessions' && !search.includes('provider=');
  return pathname === item.to;
}

export const providerSessionsPath = (id: string) => `/sessions?provider=${id}`;
export const providerSettingsPath = (id: string) => `/provider/${id}`;

export function isProviderActive(id: string, { pathname, search }: Location): boolean {
  return (pathname === '/sessions' && search === `?provider=${id}`) || pathname === providerSettingsPath(id);
}

/** The pages whose content takes the whole width of the main area. */
export function isFullWidth({ pathname, search }: Location): boolean {
  return pathname === '/logs' || (pathname.startsWith('/provider/') && new URLSearchParams(search).get('showLogs') === 'true');
}
