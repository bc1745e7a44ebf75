import { ArrowLeft, RefreshCw } from 'lucide-react';
import { useState } from 'react';
import { Spinner } from '../../widgets/Spinner';
import { LineCountSelect, LogConsole } from './LogConsole';
import { useProviderLogs } from './logs';

interface Props {
  provider: string;
  /** Left out where the page around the panel already names the log. */
  title?: string;
  defaultMaxLines?: number;
  fullHeight?: boolean;
  showBackButton?: boolean;
  onBack?: () => void;
  providerName?: string;
}

/** The newest lines of one log source, read again every 5 s. */
export function ProviderLogPanel({ provider, title, defaultMaxLines = 100, fullHeight = false, showBackButton = false, onBack, providerName }: Props) {
  const [maxLines, setMaxLines] = useState(defaultMaxLines);
  const logs = useProviderLogs(provider, maxLines);
  const controls = (
    <div className="ml-auto flex items-center gap-2">
      <LineCountSelect value={maxLines} onChange={setMaxLines} />
      <button type="button" onClick={() => void logs.refetch()} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-base-200">
        <RefreshCw className="size-4" aria-hidden />
        Refresh
      </button>
    </div>
  );
  if (!fullHeight) {
    return (
      <section>
        <div className="mb-2 flex items-center gap-2">
          <h3 className="font-semibold">{title}</h3>
          {logs.isFetching && <Spinner small />}
          {controls}
        </div>
        <LogConsole logs={logs} fill={false} />
      </section>
    );
  }
  return (
    <section className="flex h-full min-h-0 flex-col">
      <div className="mb-3 flex items-center gap-2">
        {showBackButton && onBack && (
          <button type="button" onClick={onBack} className="flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-base-200">
            <ArrowLeft className="size-4" aria-hidden />
            Back
          </button>
        )}
        {(providerName || title) && <h2 className="text-lg font-semibold">{providerName ? `${providerName} Logs` : title}</h2>}
        {logs.isFetching && <Spinner small />}
        {controls}
      </div>
      <LogConsole logs={logs} fill />
    </section>
  );
}
