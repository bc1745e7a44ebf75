import { Eye, EyeOff, FileText } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { plugin, runningShell } from '../../lib/native';
import { useOnboardingStore } from '../../stores/tourStore';
import { FEED_UNREACHABLE, useUpdateStore } from '../../stores/updateStore';
import { displayName, useAuth } from '../../stores/auth';
import { Avatar } from '../../widgets/Avatar';
import { delayOrDefault, useUiConfigStore, type AiVendor, type ModelVendor, type PreferredAiProvider } from '../../stores/configStore';
import {
  fetchGeminiModels,
  fetchOpenAiModels,
  GEMINI_DEFAULT_MODEL,
  GEMINI_FIXED_MODELS,
  OPENAI_DEFAULT_MODEL,
  OPENAI_FIXED_MODELS,
  type ModelOption,
} from './modelLists';
import { SignInCard } from './SignInCard';
import { PageHeading } from '../../widgets/PageHeading';

const SHELL_NAMES = { window: 'WebKitGTK', browser: 'Browser' } as const;
const TOUR_RESTART_DELAY_MS = 100;

const KEY_PAGES: Record<AiVendor, string> = {
  claude: 'https://console.anthropic.com/settings/keys',
  gemini: 'https://aistudio.google.com/app/apikey',
  openai: 'https://platform.openai.com/api-keys',
};

const openOutside = (url: string) => plugin('opener|open_url', { url }).catch((error: unknown) => console.error('Failed to open:', error));

function Card({ title, children, tour }: { title: string; children: ReactNode; tour?: string }) {
  return (
    <section data-tour={tour} className="space-y-4 rounded-lg bg-base-100 p-6 shadow" aria-label={title}>
      <h2 className="text-lg font-semibold">{title}</h2>
      {children}
    </section>
  );
}

const primaryButton = 'rounded bg-primary px-4 py-2 text-sm text-primary-content disabled:opacity-50';
const plainButton = 'rounded border border-base-300 px-3 py-2 text-sm hover:bg-base-200 disabled:opacity-50';

function UpdateCard() {
  const { hasUpdate, latestVersion, currentVersion, isDownloading, isInstalling, downloadProgress, downloadAndInstall } = useUpdateStore();
  if (!hasUpdate) return null;
  const busy = isDownloading || isInstalling;
  return (
    <Card title="Update Available">
      <p>Version {latestVersion} is now available</p>
      <p className="text-sm opacity-70">
        You're currently running version {currentVersion}. Click below to download and install the update.
      </p>
      {busy ? (
        <div className="space-y-2">
          <div className="flex justify-between text-sm">
            <span>{isDownloading ? 'Downloading...' : 'Installing...'}</span>
            <span>{downloadProgress}%</span>
          </div>
          <progress className="w-full" max={100} value={downloadProgress} />
          {isInstalling && <p className="text-sm">The app will restart automatically after installation completes.</p>}
        </div>
      ) : (
        <button type="button" onClick={() => void downloadAndInstall()} className={primaryButton}>
          Download and Install Update
        </button>
      )}
    </Card>
  );
}

function AccountCard() {
  const { user, logout, isLoggingOut } = useAuth();
  return (
    <Card title="Account">
      {user ? (
        <div className="space-y-4">
          <div className="flex items-center gap-4">
            <Avatar user={user} large />
            <div>
              <div className="text-lg font-semibold">{displayName(user)}</div>
              <div className="opacity-70">@{user.username}</div>
            </div>
          </div>
          <div>
            <div className="text-sm opacity-70">Connected Server</div>
            <div className="flex items-center gap-2">
              <span className="size-2 rounded-full bg-success" aria-hidden />
              {user.serverUrl}
            </div>
          </div>
          {user.tenantName && (
            <div>
              <div className="text-sm opacity-70">Organization</div>
              <div>{user.tenantName}</div>
            </div>
          )}
          <button type="button" disabled={isLoggingOut} onClick={() => logout().catch(() => {})} className={plainButton}>
            Logout
          </button>
        </div>
      ) : (
        <div className="space-y-4">
          <p>Login to enable cloud sync features and access your sessions across devices.</p>
          <SignInCard />
        </div>
      )}
    </Card>
  );
}

const KEY_ROWS: { vendor: AiVendor; label: string; hint: string; note: string }[] = [
  { vendor: 'claude', label: 'Claude API Key', hint: 'For session summaries & quality scores', note: '✓ Claude API key configured' },
  { vendor: 'gemini', label: 'Gemini API Key', hint: 'Alternative to Claude', note: '✓ Gemini API key configured' },
  { vendor: 'openai', label: 'OpenAI API Key', hint: 'Alternative to Claude & Gemini', note: '✓ OpenAI API key configured' },
];

function KeyRow({ vendor, label, hint, note }: (typeof KEY_ROWS)[number]) {
  const stored = useUiConfigStore((state) => state.aiApiKeys[vendor]);
  const { setAiApiKey, deleteAiApiKey } = useUiConfigStore.getState();
  const [input, setInput] = useState(stored ?? '');
  const [shown, setShown] = useState(false);
  // The field shows the stored key again whenever it changes.
  const [shownStored, setShownStored] = useState(stored);
  if (stored !== shownStored) {
    setShownStored(stored);
    setInput(stored ?? '');
  }
  const id = `api-key-${vendor}`;
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block font-medium">
        {label}
      </label>
      <p className="text-xs opacity-70">{hint}</p>
      <div className="flex gap-2">
        <div className="relative flex-1">
          <input
            id={id}
            type={shown ? 'text' : 'password'}
            value={input}
            autoComplete="off"
            onChange={(event) => setInput(event.target.value)}
            className="w-full rounded border border-base-300 bg-base-100 px-3 py-2 pr-10"
          />
          <button
            type="button"
            aria-label={shown ? `Hide ${label}` : `Show ${label}`}
            onClick={() => setShown((value) => !value)}
            className="absolute top-1/2 right-2 -translate-y-1/2 opacity-70"
          >
            {shown ? <EyeOff className="size-4" aria-hidden /> : <Eye className="size-4" aria-hidden />}
          </button>
        </div>
        <button
          type="button"
          aria-label={`Save ${label}`}
          disabled={input === '' || input === stored}
          onClick={() => void setAiApiKey(vendor, input)}
          className={primaryButton}
        >
          Save
        </button>
        {stored && (
          <button
            type="button"
            aria-label={`Clear ${label}`}
            onClick={() => {
              setInput('');
              void deleteAiApiKey(vendor);
            }}
            className={plainButton}
          >
            Clear
          </button>
        )}
      </div>
      {stored && <p className="text-xs text-success">{note}</p>}
    </div>
  );
}

/** A vendor's model list, loaded with its stored key; empty while loading or after a failure. */
function useModelList(vendor: ModelVendor, key: string | undefined) {
  const [models, setModels] = useState<ModelOption[]>([]);
  const [loading, setLoading] = useState(Boolean(key));
  const [listed, setListed] = useState({ vendor, key });
  if (listed.vendor !== vendor || listed.key !== key) {
    setListed({ vendor, key });
    setModels([]);
    setLoading(Boolean(key));
  }
  useEffect(() => {
    if (!key) return;
    let current = true;
    const load = vendor === 'gemini' ? fetchGeminiModels : fetchOpenAiModels;
    load(key)
      .then(
        (list) => current && setModels(list),
        (error: unknown) => console.error(`Failed to fetch ${vendor === 'gemini' ? 'Gemini' : 'OpenAI'} models:`, error),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [vendor, key]);
  return { models, loading };
}

function ModelChoice({ vendor, label, fallback, fixed }: { vendor: ModelVendor; label: string; fallback: string; fixed: readonly ModelOption[] }) {
  const key = useUiConfigStore((state) => state.aiApiKeys[vendor]);
  const chosen = useUiConfigStore((state) => state.systemConfig.aiModels?.[vendor]);
  const { models, loading } = useModelList(vendor, key);
  if (!key) return null;
  const options = models.length > 0 ? models : fixed;
  const id = `model-${vendor}`;
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block font-medium">
        {label}
      </label>
      <select
        id={id}
        value={chosen ?? fallback}
        disabled={loading}
        onChange={(event) => useUiConfigStore.getState().setAiModel(vendor, event.target.value)}
        className="w-full rounded border border-base-300 bg-base-100 px-3 py-2"
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      {loading && (
        <p className="flex items-center gap-2 text-xs opacity-70">
          <span className="size-3 animate-spin rounded-full border-2 border-base-300 border-t-primary" aria-hidden />
          Loading models...
        </p>
      )}
    </div>
  );
}

const PREFERRED: { value: PreferredAiProvider; label: string }[] = [
  { value: 'auto', label: 'Auto (use first available: Claude → OpenAI → Gemini)' },
  { value: 'claude', label: 'Claude ' },
  { value: 'openai', label: 'OpenAI ' },
  { value: 'gemini', label: 'Gemini ' },
];

function PreferredProvider() {
  const keys = useUiConfigStore((state) => state.aiApiKeys);
  const preferred = useUiConfigStore((state) => state.systemConfig.preferredAiProvider) ?? 'auto';
  return (
    <div className="space-y-1">
      <label htmlFor="preferred-ai" className="block font-medium">
        Preferred AI Provider
      </label>
      <p className="text-xs opacity-70">Choose which model to use for AI tasks</p>
      <select
        id="preferred-ai"
        value={preferred}
        onChange={(event) => useUiConfigStore.getState().setPreferredAiProvider(event.target.value as PreferredAiProvider)}
        className="w-full rounded border border-base-300 bg-base-100 px-3 py-2"
      >
        {PREFERRED.map(({ value, label }) => {
          const missing = value !== 'auto' && !keys[value];
          return (
            <option key={value} value={value} disabled={missing}>
              {missing ? `${label}(no key configured)` : label}
            </option>
          );
        })}
      </select>
      <p className="text-xs opacity-70">
        Auto mode prioritizes quality and reliability. Select a specific provider to always use that model when available.
      </p>
    </div>
  );
}

function AiProcessingCard() {
  const storeError = useUiConfigStore((state) => state.credentialStoreError);
  return (
    <Card title="AI Processing" tour="ai-processing">
      <p className="text-sm opacity-80">
        Configure API keys to enable AI-powered session summaries and quality assessments. Keys are stored locally and never sent to
        Sessalink servers.
      </p>
      {storeError && (
        <div role="alert" className="rounded border border-warning bg-warning/20 p-3 text-sm">
          The system keyring could not store your keys, so they are kept in memory until the app closes. ({storeError})
        </div>
      )}
      {KEY_ROWS.map((row) => (
        <KeyRow key={row.vendor} {...row} />
      ))}
      <ModelChoice vendor="gemini" label="Gemini Model" fallback={GEMINI_DEFAULT_MODEL} fixed={GEMINI_FIXED_MODELS} />
      <ModelChoice vendor="openai" label="OpenAI Model" fallback={OPENAI_DEFAULT_MODEL} fixed={OPENAI_FIXED_MODELS} />
      <PreferredProvider />
      <div className="text-sm">
        <p className="font-medium">How to get API keys:</p>
        <ul>
          {(['claude', 'gemini', 'openai'] as const).map((vendor) => (
            <li key={vendor}>
              • {{ claude: 'Claude:', gemini: 'Gemini:', openai: 'OpenAI:' }[vendor]}{' '}
              <button type="button" onClick={() => void openOutside(KEY_PAGES[vendor])} className="text-primary underline">
                {KEY_PAGES[vendor]}
              </button>
            </li>
          ))}
        </ul>
      </div>
    </Card>
  );
}

function TourCard() {
  const hasCompletedTour = useOnboardingStore((state) => state.hasCompletedTour);
  const navigate = useNavigate();
  const restart = () => {
    navigate('/');
    window.setTimeout(() => useOnboardingStore.getState().resetTour(), TOUR_RESTART_DELAY_MS);
  };
  return (
    <Card title="Help & Tour">
      <p className="text-sm opacity-80">Take a guided tour of Sessalink to learn how to configure providers, sync sessions, and view analytics.</p>
      <div className="flex items-center justify-between gap-4">
        <div>
          <div className="font-medium">Onboarding Tour</div>
          <div className="text-sm opacity-70">
            {hasCompletedTour ? 'Restart the tour to see how to use Sessalink' : 'Start the tour to learn about Sessalink features'}
          </div>
        </div>
        <button type="button" onClick={restart} className={primaryButton}>
          {hasCompletedTour ? 'Restart Tour' : 'Start Tour'}
        </button>
      </div>
    </Card>
  );
}

function Slider({ label, unit, min, max, step, value, hint, onChange }: {
  label: string;
  unit: string;
  min: number;
  max: number;
  step: number;
  value: number;
  hint: string;
  onChange: (value: number) => void;
}) {
  const id = `slider-${unit}`;
  const middle = 30;
  return (
    <div className="space-y-1">
      <div className="flex justify-between">
        <label htmlFor={id} className="font-medium">
          {label}
        </label>
        <span data-testid={`${id}-value`}>
          {value}
          {unit}
        </span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Math.round(Number(event.target.value)))}
        className="w-full accent-primary"
      />
      <div className="flex justify-between text-xs opacity-70">
        <span>
          {min}
          {unit}
        </span>
        <span>
          {middle}
          {unit}
        </span>
        <span>
          {max}
          {unit}
        </span>
      </div>
      <p className="text-xs opacity-70">{hint}</p>
    </div>
  );
}

function MetricsCard() {
  const config = useUiConfigStore((state) => state.systemConfig);
  const update = useUiConfigStore.getState().updateSystemConfig;
  return (
    <Card title="Metrics Processing">
      <p className="text-sm opacity-80">Configure when metrics are processed for your sessions.</p>
      <Slider
        label="Core Metrics Debounce"
        unit="s"
        min={5}
        max={60}
        step={5}
        value={delayOrDefault(config.coreMetricsDebounceSeconds)}
        hint="Wait time after file activity stops before processing core metrics"
        onChange={(value) => update({ coreMetricsDebounceSeconds: value })}
      />
      <Slider
        label="AI Processing Delay"
        unit="m"
        min={1}
        max={60}
        step={1}
        value={delayOrDefault(config.aiProcessingDelayMinutes)}
        hint="Wait time after session ends before processing AI summaries (requires API key)"
        onChange={(value) => update({ aiProcessingDelayMinutes: value })}
      />
      <div className="space-y-1 rounded bg-base-200 p-3 text-xs">
        <p>
          <strong>Core Metrics:</strong> Basic statistics (performance, usage, errors) processed locally without AI.
        </p>
        <p>
          <strong>AI Processing:</strong> Advanced summaries and quality scores generated using your configured AI API.
        </p>
      </div>
    </Card>
  );
}

function AboutCard() {
  const { currentVersion, latestVersion, hasUpdate, isChecking, isUpToDate, isUnreachable, error, checkForUpdates } = useUpdateStore();
  const row = (label: string, value: ReactNode) => (
    <div className="flex justify-between border-b border-base-300 py-1 last:border-0">
      <span className="opacity-70">{label}</span>
      <span>{value}</span>
    </div>
  );
  return (
    <Card title="About">
      <div className="text-sm">
        {row('Version', currentVersion ?? '')}
        {hasUpdate && row('Latest Version', latestVersion ?? '')}
        {row('Build', 'Desktop')}
        {row('Platform', SHELL_NAMES[runningShell()])}
      </div>
      {error && (
        <div role="alert" className="rounded border border-error bg-error/10 p-3 text-sm">
          <div className="font-semibold text-error">Update Error</div>
          <div className="break-words">{error}</div>
        </div>
      )}
      {isUnreachable && (
        <p role="status" className="text-sm opacity-70">
          {FEED_UNREACHABLE}
        </p>
      )}
      {isUpToDate && (
        <div role="status" className="rounded border border-success bg-success/10 p-3 text-sm">
          <div className="font-semibold">App is Up to Date</div>
          <div>You're running the latest version {currentVersion}</div>
        </div>
      )}
      {!hasUpdate && !isChecking && (
        <button type="button" onClick={() => void checkForUpdates()} className={plainButton}>
          Check for Updates
        </button>
      )}
    </Card>
  );
}

/** Opening the page through the header's "Update" button starts the download, once per arrival. */
function useAutoDownload() {
  const location = useLocation();
  const { hasUpdate, isDownloading, isInstalling, downloadAndInstall } = useUpdateStore();
  const handled = useRef<string | null>(null);
  const requested = (location.state as { autoDownload?: boolean } | null)?.autoDownload === true;
  useEffect(() => {
    if (!requested || handled.current === location.key || !hasUpdate || isDownloading || isInstalling) return;
    handled.current = location.key;
    void downloadAndInstall();
  }, [requested, location.key, hasUpdate, isDownloading, isInstalling, downloadAndInstall]);
}

export function SettingsPage() {
  const navigate = useNavigate();
  useAutoDownload();
  return (
    <div className="space-y-6">
      <div className="flex items-center gap-3">
        <PageHeading title="Settings" subtitle="Manage your account and application settings" />
        <button type="button" onClick={() => navigate('/logs')} className={`${plainButton} ml-auto flex items-center gap-1`}>
          <FileText className="size-4" aria-hidden />
          Logs
        </button>
      </div>
      <UpdateCard />
      <AccountCard />
      <AiProcessingCard />
      <TourCard />
      <MetricsCard />
      <AboutCard />
    </div>
  );
}
