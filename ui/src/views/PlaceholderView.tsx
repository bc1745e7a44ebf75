// Views that are not built yet: their routes exist so that navigation and the tour work.
import { useAuth } from '../settings/auth';

export function PlaceholderView({ title }: { title: string }) {
  return (
    <section className="rounded-lg bg-base-100 p-6 shadow">
      <h1 className="text-2xl font-semibold">{title}</h1>
    </section>
  );
}

const card = 'rounded-lg bg-base-100 p-5 shadow';

export function DashboardPlaceholder() {
  const { user } = useAuth();
  return (
    <section className="space-y-6">
      <div>
        <h1 className="text-2xl font-semibold">Dashboard</h1>
        <p className="opacity-70">Welcome to Sessalink Desktop Manager</p>
      </div>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
        <div className={card}>
          <h2 className="font-semibold">Total Sessions</h2>
        </div>
        <div className={card} data-tour="providers-card">
          <h2 className="font-semibold">Active Providers</h2>
          <p data-tour="claude-code-provider" className="mt-2 text-sm">
            Claude Code
          </p>
        </div>
        <div className={card} data-tour="sync-status-card">
          <h2 className="font-semibold">Sync Status</h2>
          <p className="mt-2 text-sm">{user ? 'Connected' : 'Not Connected'}</p>
        </div>
      </div>
    </section>
  );
}
