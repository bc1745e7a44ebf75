import { Loader2 } from 'lucide-react';
import { Link, useNavigate } from 'react-router';
import { useAuth } from '../../stores/auth';
import { SHORT_LIST, useProviderStatuses, type ProviderId } from '../../providers/catalogue';
import { ProviderIcon } from '../../widgets/ProviderIcon';
import { ProviderStatusIcon } from '../../widgets/ProviderStatusIcon';
import { ReorderedList } from '../../widgets/ReorderedList';
import { SessionCard } from '../sessionList/SessionCard';
import { useIsSessionActive } from '../../stores/activeSessionStore';
import { useLocalSessions, useSessionActivityTracking, useSessionListEvents } from '../sessionList/sessionList';
import type { SessionListItem } from '../../data/sessionList';
import { totalDuration } from './totalDuration';

const card = 'rounded-lg bg-base-100 p-5 shadow';
const LATEST_COUNT = 5;

/** The Dashboard's own order and short names of the providers. */
const DASHBOARD_PROVIDERS = SHORT_LIST.map(({ id, shortName }) => ({ id, name: shortName }));

export function DashboardPage() {
  useSessionActivityTracking();
  useSessionListEvents();
  const { sessions, loading } = useLocalSessions();
  return (
    <section className="space-y-6">
      <div>
        <h1 className="text-2xl font-semibold">Dashboard</h1>
        <p className="opacity-70">Welcome to Sessalink Desktop Manager</p>
      </div>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
        <TotalSessionsCard sessions={sessions} />
        <ActiveProvidersCard />
        <SyncStatusCard />
      </div>
      <LatestSessions sessions={sessions} loading={loading} />
    </section>
  );
}

function TotalSessionsCard({ sessions }: { sessions: SessionListItem[] }) {
  const [first, second] = totalDuration(sessions);
  return (
    <div className={card}>
      <h2 className="font-semibold">Total Sessions</h2>
      <p className="mt-2 text-3xl font-bold" data-testid="total-sessions">
        {sessions.length}
      </p>
      <div className="mt-3 border-t border-base-300 pt-3">
        <h3 className="text-sm opacity-70">Total Duration</h3>
        <p data-testid="total-duration">
          <span className="text-2xl font-bold">{first.value}</span> <span className="text-sm">{first.unit}</span>
          {second && (
            <span className="ml-2 text-sm">
              <span className="font-semibold">{second.value}</span> <span className="text-xs">{second.unit}</span>
            </span>
          )}
        </p>
      </div>
    </div>
  );
}

// The tour shows Claude Code's row, or on a fresh home its entry in the invitation to enable one.
const tourAnchor = (id: ProviderId) => (id === 'claude-code' ? 'claude-code-provider' : undefined);

const isActive = (status: string) => status !== 'disabled' && status !== 'not-installed';

const DASHBOARD_IDS = DASHBOARD_PROVIDERS.map(({ id }) => id);

/** The six statuses in the Dashboard's order, and whether any is still being read. */
function useDashboardStatuses() {
  const statuses = useProviderStatuses(DASHBOARD_IDS);
  return {
    providers: DASHBOARD_PROVIDERS.map((provider, index) => ({ ...provider, status: statuses[index].status })),
    loading: statuses.some(({ isLoading }) => isLoading),
  };
}

function ActiveProvidersCard() {
  const { providers, loading } = useDashboardStatuses();
  const active = providers.filter(({ status }) => isActive(status));
  return (
    <div className={card} data-tour="providers-card">
      <h2 className="font-semibold">Active Providers</h2>
      {active.length === 0 && loading ? (
        <Loader2 className="mx-auto mt-4 size-6 animate-spin" aria-label="Loading providers" />
      ) : active.length > 0 ? (
        <ul className="mt-2 space-y-1" data-testid="active-providers">
          {active.map(({ id, name, status }) => (
            <li key={id}>
              <Link to={`/provider/${id}`} data-tour={tourAnchor(id)} className="flex items-center gap-3 rounded p-2 hover:bg-base-200">
                <ProviderIcon providerId={id} size={32} />
                <span className="flex-1">{name}</span>
                <ProviderStatusIcon status={status} size={20} />
              </Link>
            </li>
          ))}
        </ul>
      ) : (
        <div className="mt-2">
          <p className="text-sm opacity-70">Enable one of these providers to begin:</p>
          <div className="mt-2 grid grid-cols-3 gap-2">
            {DASHBOARD_PROVIDERS.map(({ id, name }) => (
              <Link
                key={id}
                to={`/provider/${id}`}
                title={`Configure ${name}`}
                data-tour={tourAnchor(id)}
                className="flex flex-col items-center gap-1 rounded p-2 text-center text-xs hover:bg-base-200">
                <ProviderIcon providerId={id} size={40} />
                {name}
              </Link>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

function SyncStatusCard() {
  const { user } = useAuth();
  const navigate = useNavigate();
  return (
    <div className={card} data-tour="sync-status-card">
      <h2 className="font-semibold">Sync Status</h2>
      {user ? (
        <div className="mt-2 text-sm">
          <p className="font-medium text-success">Connected</p>
          <p className="opacity-70">{user.serverUrl}</p>
          {user.tenantName && <p className="opacity-70">{user.tenantName}</p>}
        </div>
      ) : (
        <div className="mt-2 space-y-2 text-sm">
          <p className="font-medium">Not Connected</p>
          <p className="opacity-70">Sign in to sync your coding sessions to Sessalink cloud</p>
          <button type="button" onClick={() => navigate('/settings')} className="rounded bg-primary px-3 py-1.5 text-primary-content">
            Sign In to Sync
          </button>
        </div>
      )}
    </div>
  );
}

function LatestSessions({ sessions, loading }: { sessions: SessionListItem[]; loading: boolean }) {
  const navigate = useNavigate();
  const isActive = useIsSessionActive();
  return (
    <div className={card}>
      <div className="mb-3 flex items-center">
        <h2 className="flex-1 text-lg font-semibold">Latest Sessions</h2>
        {sessions.length > 0 && (
          <Link to="/sessions" className="text-sm text-primary">
            View all →
          </Link>
        )}
      </div>
      {loading ? (
        <Loader2 className="mx-auto size-6 animate-spin" aria-label="Loading sessions" />
      ) : sessions.length === 0 ? (
        <p className="text-sm opacity-60">No sessions yet</p>
      ) : (
        <ReorderedList
          className="space-y-2"
          data-testid="latest-sessions"
          items={sessions.slice(0, LATEST_COUNT).map((session) => ({
            key: session.sessionId,
            content: (
              <SessionCard
                session={session}
                isActive={isActive(session.sessionId, session.sessionEndTime)}
                onViewSession={(sessionId) => navigate(`/sessions/${sessionId}`)}
              />
            ),
          }))}
        />
      )}
    </div>
  );
}
