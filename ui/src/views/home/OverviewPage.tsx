import { ArrowLeft, FileText, Loader2, Settings } from 'lucide-react';
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { ProviderLogPanel } from '../logPanels/ProviderLogPanel';
import { effectiveHome, PROVIDERS, useProviderConfig, type ProviderDefinition } from '../../providers/catalogue';
import { ProviderIcon } from '../../widgets/ProviderIcon';

export function OverviewPage() {
  return (
    <section className="space-y-6">
      <div>
        <h1 className="text-2xl font-semibold">Overview</h1>
        <p className="opacity-70">Overview of all your coding agents and their status</p>
      </div>
      <div className="space-y-4">
        {PROVIDERS.map((provider) => (
          <ProviderOverviewCard key={provider.id} provider={provider} />
        ))}
      </div>
    </section>
  );
}

function ProviderOverviewCard({ provider }: { provider: ProviderDefinition }) {
  const navigate = useNavigate();
  const config = useProviderConfig(provider.id);
  const [logsOpen, setLogsOpen] = useState(false);
  const open = () => navigate(`/provider/${provider.id}`);

  if (logsOpen) {
    return (
      <article className="rounded-lg bg-base-100 p-4 shadow" data-provider={provider.id}>
        <div className="mb-3 flex items-center gap-2">
          <ProviderIcon providerId={provider.id} size={20} />
          <h2 className="flex-1 font-semibold">{provider.name} Logs</h2>
          <button type="button" onClick={() => setLogsOpen(false)} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-base-200">
            <ArrowLeft className="size-4" aria-hidden />
            Back
          </button>
        </div>
        <div className="h-96">
          <ProviderLogPanel provider={provider.id} fullHeight />
        </div>
      </article>
    );
  }

  const settings = config.data;
  return (
    <article className="rounded-lg bg-base-100 shadow" data-provider={provider.id}>
      <div className="flex items-center gap-4 p-4">
        <button type="button" onClick={open} className="flex min-w-0 flex-1 items-center gap-3 text-left">
          <span className="rounded-lg bg-base-200 p-2">
            <ProviderIcon providerId={provider.id} size={28} />
          </span>
          <span className="min-w-0">
            <span className="block font-semibold">{provider.name}</span>
            <span className="block text-sm opacity-70">{provider.description}</span>
          </span>
        </button>
        {config.isLoading ? (
          <Loader2 className="size-4 animate-spin" aria-label="Loading" />
        ) : (
          <span className="flex items-center gap-2 text-sm">
            <span className={`size-2.5 rounded-full ${settings?.enabled ? 'bg-success' : 'bg-base-300'}`} aria-hidden />
            {settings?.enabled ? 'Enabled' : 'Disabled'}
          </span>
        )}
        <button type="button" onClick={() => setLogsOpen(true)} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-base-200">
          <FileText className="size-4" aria-hidden />
          Logs
        </button>
        <button type="button" onClick={open} className="flex items-center gap-1 rounded bg-primary px-3 py-1.5 text-sm text-primary-content">
          <Settings className="size-4" aria-hidden />
          Configure
        </button>
      </div>
      {settings?.enabled && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 border-t border-base-300 px-4 py-3 text-sm">
          <dt className="opacity-70">Home:</dt>
          <dd className="truncate font-mono">{effectiveHome(provider, settings.homeDirectory)}</dd>
          <dt className="opacity-70">Projects:</dt>
          <dd>{settings.projectSelection === 'ALL' ? 'All projects' : `${settings.selectedProjects.length} selected`}</dd>
        </dl>
      )}
    </article>
  );
}
