import { Settings } from 'lucide-react';
import { Link, useLocation, useNavigate } from 'react-router';
import { plugin } from '../lib/native';
import { useAuth } from '../stores/auth';
import { effectiveHome, PROVIDERS, useDirectoryExists, useProviderConfig, type ProviderDefinition } from '../providers/catalogue';
import { ProviderIcon } from '../widgets/ProviderIcon';
import {
  isItemActive,
  isProviderActive,
  MAIN_ITEMS,
  providerSessionsPath,
  providerSettingsPath,
  SYSTEM_ITEMS,
  type NavItem,
} from './navigation';

const itemClass = (active: boolean) =>
  `flex items-center gap-3 rounded-lg px-3 py-2 text-sm ${
    active ? 'bg-linear-to-r from-emerald-500 to-blue-500 text-white' : 'hover:bg-base-300'
  }`;

function Item({ item }: { item: NavItem }) {
  const location = useLocation();
  const active = isItemActive(item, location);
  const Icon = item.icon;
  return (
    <Link to={item.to} data-tour={item.tour} aria-current={active ? 'page' : undefined} className={itemClass(active)}>
      <Icon className="size-5" aria-hidden />
      {item.label}
    </Link>
  );
}

function ProviderItem({ provider }: { provider: ProviderDefinition }) {
  const location = useLocation();
  const navigate = useNavigate();
  const config = useProviderConfig(provider.id);
  const home = effectiveHome(provider, config.data?.homeDirectory);
  const exists = useDirectoryExists(home);
  // A pending directory check counts as available.
  const available = config.data?.enabled !== false && exists.data !== false;
  const active = isProviderActive(provider.id, location);
  const settingsOpen = location.pathname === providerSettingsPath(provider.id);
  const target = available ? providerSessionsPath(provider.id) : providerSettingsPath(provider.id);

  return (
    <div className="group relative" data-provider={provider.id} data-available={available}>
      <Link to={target} aria-current={active ? 'page' : undefined} className={`${itemClass(active)} ${available ? '' : 'opacity-50'}`}>
        <ProviderIcon providerId={provider.id} muted={!available} />
        <span className="truncate">{provider.name}</span>
      </Link>
      <button
        type="button"
        title="Agent Settings"
        aria-label={`${provider.name} settings`}
        onClick={() => navigate(providerSettingsPath(provider.id))}
        className={`absolute top-1/2 right-2 -translate-y-1/2 rounded p-1 hover:bg-base-100/40 ${
          settingsOpen ? 'block' : 'hidden group-hover:block'
        }`}
      >
        <Settings className="size-4" aria-hidden />
      </button>
    </div>
  );
}

function VisitService() {
  const { user } = useAuth();
  if (!user) return null;
  const open = () => plugin('opener|open_url', { url: user.serverUrl }).catch((error: unknown) => console.error('Failed to open:', error));
  return (
    <button type="button" onClick={open} className="mt-auto flex items-center gap-2 rounded-lg px-3 py-2 text-sm hover:bg-base-300">
      <img src="/logo-32-optimized.png" alt="" className="size-5" />
      Visit Sessalink
    </button>
  );
}

const heading = 'px-3 pt-4 pb-1 text-xs font-semibold tracking-wide uppercase opacity-60';

export function Sidebar() {
  return (
    <nav aria-label="Main" className="flex h-full w-64 shrink-0 flex-col gap-1 overflow-y-auto border-r border-base-300 bg-base-200 p-3">
      {MAIN_ITEMS.map((item) => (
        <Item key={item.to} item={item} />
      ))}
      <h2 className={heading}>Providers</h2>
      {PROVIDERS.map((provider) => (
        <ProviderItem key={provider.id} provider={provider} />
      ))}
      <h2 className={heading}>System</h2>
      {SYSTEM_ITEMS.map((item) => (
        <Item key={item.to} item={item} />
      ))}
      <VisitService />
    </nav>
  );
}
