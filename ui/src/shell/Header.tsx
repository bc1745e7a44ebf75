import { BookOpen, CircleHelp, LogOut, Moon, Sun, Upload } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { plugin } from '../lib/native';
import { useOnboardingStore } from '../stores/tourStore';
import { displayName, useAuth } from '../stores/auth';
import { Avatar } from '../widgets/Avatar';
import { useTheme } from '../theme/theme';
import { useUpdateStore } from '../stores/updateStore';

export const DOCUMENTATION_URL = 'https://docs.sessalink.com';
const TOUR_START_DELAY_MS = 100;

const iconButton = 'rounded p-2 hover:bg-base-200';

function UpdateButton() {
  const { hasUpdate, latestVersion } = useUpdateStore();
  const navigate = useNavigate();
  if (!hasUpdate) return null;
  return (
    <button
      type="button"
      title={`Update available: v${latestVersion}`}
      onClick={() => navigate('/settings', { state: { autoDownload: true } })}
      className="flex items-center gap-1 rounded bg-warning px-3 py-1 text-sm font-medium text-warning-content"
    >
      <Upload className="size-4" aria-hidden />
      <span className="hidden sm:inline">Update</span>
    </button>
  );
}

function ThemeButton() {
  const { isDark, toggleTheme } = useTheme();
  const label = isDark ? 'Switch to light mode' : 'Switch to dark mode';
  const Icon = isDark ? Sun : Moon;
  return (
    <button type="button" title={label} aria-label={label} onClick={toggleTheme} className={iconButton}>
      <Icon className="size-5" aria-hidden />
    </button>
  );
}

function Account() {
  const { user, logout } = useAuth();
  const navigate = useNavigate();
  if (!user) {
    return (
      <button type="button" onClick={() => navigate('/settings')} className="rounded bg-primary px-3 py-1 text-sm text-primary-content">
        Login
      </button>
    );
  }
  return (
    <div className="flex items-center gap-2" data-testid="header-account">
      <div className="text-right leading-tight">
        <div className="text-sm font-medium">{displayName(user)}</div>
        <div className="text-xs opacity-70">@{user.username}</div>
      </div>
      <Avatar user={user} />
      <button type="button" title="Logout" aria-label="Logout" onClick={() => logout().catch(() => {})} className={iconButton}>
        <LogOut className="size-5" aria-hidden />
      </button>
    </div>
  );
}

export function Header() {
  const navigate = useNavigate();
  const startTour = useOnboardingStore((state) => state.startTour);
  const checked = useRef(false);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    void useUpdateStore.getState().checkForUpdates();
  }, []);

  const takeTour = () => {
    navigate('/');
    window.setTimeout(startTour, TOUR_START_DELAY_MS);
  };
  const openDocumentation = () =>
    plugin('opener|open_url', { url: DOCUMENTATION_URL }).catch((error: unknown) => console.error('Failed to open documentation:', error));

  return (
    <header className="flex h-12 shrink-0 items-center gap-2 border-b border-base-300 bg-base-100 px-4">
      <img src="/logo-44-optimized.png" alt="Sessalink" className="size-8" />
      <span className="text-lg font-semibold text-primary">Sessalink</span>
      <div className="ml-auto flex items-center gap-1">
        <UpdateButton />
        <button type="button" title="Documentation" aria-label="Documentation" onClick={openDocumentation} className={iconButton}>
          <BookOpen className="size-5" aria-hidden />
        </button>
        <button type="button" title="Take a tour" aria-label="Take a tour" onClick={takeTour} className={iconButton}>
          <CircleHelp className="size-5" aria-hidden />
        </button>
        <ThemeButton />
        <Account />
      </div>
    </header>
  );
}
