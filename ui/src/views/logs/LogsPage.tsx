import { RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { LineCountSelect, LogConsole } from '../logPanels/LogConsole';
import { useProviderLogs } from '../logPanels/logs';
import { PageHeading } from '../../widgets/PageHeading';
import { PROVIDERS } from '../../providers/catalogue';

const SOURCES: { group: string; sources: (readonly [label: string, source: string])[] }[] = [
  {
    group: 'System Logs',
    sources: [
      ['Application', 'app'],
      ['System', 'system'],
      ['Database', 'database'],
      ['Upload Queue', 'upload-queue'],
      ['Auto-Update', 'updater'],
    ],
  },
  {
    group: 'Provider Logs',
    sources: PROVIDERS.filter(({ ownLog }) => ownLog).map(({ shortName, id }) => [shortName, id] as const),
  },
];

export function LogsPage() {
  const [source, setSource] = useState('app');
  const [maxLines, setMaxLines] = useState(100);
  const logs = useProviderLogs(source, maxLines);
  return (
    <section className="flex h-full min-h-0 flex-col">
      <div className="mb-4 flex flex-wrap items-center gap-3">
        <PageHeading title="Logs" subtitle="View provider logs and system events" />
        <div className="ml-auto flex items-center gap-2">
          <select
            aria-label="Source"
            value={source}
            onChange={(event) => setSource(event.target.value)}
            className="rounded border border-base-300 bg-base-100 px-2 py-1 text-sm"
          >
            {SOURCES.map(({ group, sources }) => (
              <optgroup key={group} label={group}>
                {sources.map(([label, value]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
          <LineCountSelect value={maxLines} onChange={setMaxLines} />
          <button type="button" onClick={() => window.location.reload()} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-base-200">
            <RefreshCw className="size-4" aria-hidden />
            Refresh
          </button>
        </div>
      </div>
      <LogConsole logs={logs} fill />
    </section>
  );
}
