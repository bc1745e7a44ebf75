import { useQuery } from '@tanstack/react-query';
import { Loader2 } from 'lucide-react';
import { useEffect } from 'react';
import { Navigate, useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { command } from '../../lib/native';
import { PROVIDERS, type ProviderDefinition } from '../../providers/catalogue';
import { ConfirmDialog } from '../../widgets/ConfirmDialog';
import { ProviderLogPanel } from '../logPanels/ProviderLogPanel';
import { useAuth } from '../../stores/auth';
import {
  DataManagementSection,
  FileWatchingSection,
  HomeDirectoryField,
  NotInstalledAlert,
  ProjectsSection,
  ProviderHeading,
  SetupInstructionsPanel,
  SyncModeSection,
} from './ProviderSettingsParts';
import { timeAgo, useRescanActions } from './rescan';
import { useProviderSettings, type UploadingMode } from './useProviderSettings';

export function ProviderPage() {
  const { providerId } = useParams();
  const [search, setSearch] = useSearchParams();
  const provider = PROVIDERS.find(({ id }) => id === providerId);
  if (!provider) return <Navigate to="/overview" replace />;
  if (search.get('showLogs') === 'true') {
    return (
      <div className="h-full min-h-[70vh]">
        <ProviderLogPanel provider={provider.id} title={`${provider.name} Logs`} providerName={provider.name} fullHeight showBackButton onBack={() => setSearch({})} />
      </div>
    );
  }
  return <ProviderSettingsCard key={provider.id} provider={provider} onShowLogs={() => setSearch({ showLogs: 'true' })} />;
}

const CONFIRMS: Record<UploadingMode, { title: string; message: string }> = {
  'Metrics Only': {
    title: 'Enable Privacy-Aware Sync?',
    message:
      'This will upload only session metadata and metrics to the server. Your transcripts will remain completely private on your local machine. Historical and future metrics will be synced.',
  },
  'Transcript and Metrics': {
    title: 'Enable Full Synchronization?',
    message:
      'This will upload all historical and future transcripts and metrics to the server (they can be subsequently deleted there if you need to). Are you sure you want to enable this feature?',
  },
};

const clearMessage = (name: string) =>
  [
    `⚠️ This will permanently delete ALL sessions and metrics for ${name} from your local database.`,
    '',
    'This action cannot be undone and will delete:',
    '• All session data and transcripts',
    '• All calculated metrics',
    '• All AI-generated summaries and assessments',
    '',
    'After clearing, a rescan will automatically start to find sessions in the provider directory.',
    '',
    'Are you sure you want to continue?',
  ].join('\n');

const HIGHLIGHT_SCROLL_MS = 100;
const HIGHLIGHT_MS = 3000;

function useSetupInstructions(provider: ProviderDefinition) {
  return useQuery({
    queryKey: ['setup-instructions', provider.id],
    queryFn: async () => {
      try {
        return await command('load_setup_instructions_command', { fileName: provider.setupInstructionsFile });
      } catch (error) {
        console.error(`Failed to load setup instructions for ${provider.id}:`, error);
        return '';
      }
    },
    staleTime: 3_600_000,
    gcTime: 86_400_000,
  });
}

/** Highlights the Synchronization block while the address ends in "#sync-mode", which it drops after 3 s. */
function useSyncModeHighlight(): boolean {
  const location = useLocation();
  const navigate = useNavigate();
  const highlight = location.hash === '#sync-mode';
  useEffect(() => {
    if (!highlight) return;
    const scroll = window.setTimeout(() => document.getElementById('sync-mode')?.scrollIntoView({ behavior: 'smooth', block: 'center' }), HIGHLIGHT_SCROLL_MS);
    const end = window.setTimeout(() => navigate(location.pathname + location.search, { replace: true }), HIGHLIGHT_MS);
    return () => {
      window.clearTimeout(scroll);
      window.clearTimeout(end);
    };
  }, [highlight, location.pathname, location.search, navigate]);
  return highlight;
}

function ProviderSettingsCard({ provider, onShowLogs }: { provider: ProviderDefinition; onShowLogs: () => void }) {
  const { user } = useAuth();
  const settings = useProviderSettings(provider);
  const rescan = useRescanActions(provider.id);
  const highlight = useSyncModeHighlight();
  const instructions = useSetupInstructions(provider);
  const { copy, present, pendingMode } = settings;

  return (
    <section className="space-y-4">
      <div className="space-y-6 rounded-lg bg-base-100 p-6 shadow">
        <ProviderHeading provider={provider} settings={settings} onShowLogs={onShowLogs} />
        {instructions.data ? <SetupInstructionsPanel content={instructions.data} isProviderInstalled={present !== false} providerName={provider.name} /> : null}
        {present === false && <NotInstalledAlert provider={provider} settings={settings} />}
        <HomeDirectoryField provider={provider} settings={settings} />
        {settings.withWatcher && <FileWatchingSection settings={settings} />}
        {user && <SyncModeSection settings={settings} highlight={highlight} />}
        <ProjectsSection provider={provider} settings={settings} />
        {copy.lastScanned && <p className="text-sm opacity-70">Last scanned: {timeAgo(copy.lastScanned)}</p>}
        <DataManagementSection settings={settings} rescan={rescan} />
      </div>
      {settings.busy && <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading" />}

      <ConfirmDialog
        isOpen={pendingMode !== null}
        title={pendingMode ? CONFIRMS[pendingMode].title : ''}
        message={pendingMode ? CONFIRMS[pendingMode].message : ''}
        confirmText="Enable"
        variant="warning"
        onConfirm={settings.confirmMode}
        onCancel={settings.cancelMode}
      />
      <ConfirmDialog
        isOpen={rescan.confirmingClear}
        title={`Clear All ${provider.name} Sessions?`}
        message={clearMessage(provider.name)}
        confirmText="Clear & Rescan"
        variant="error"
        onConfirm={rescan.clearAndRescan}
        onCancel={rescan.cancelClear}
      />
    </section>
  );
}
