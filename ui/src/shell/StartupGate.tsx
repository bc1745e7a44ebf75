import { useEffect, useState, type ReactNode } from 'react';
import { BridgeTokenError } from '../lib/native';
import { useAuth } from '../stores/auth';
import { useTheme } from '../theme/theme';
import { initializeDatabase } from './database';

type Open = { state: 'opening' } | { state: 'open' } | { state: 'failed'; heading: string; message: string };

function failure(error: unknown): Open {
  // A refused token is no fault of the database: the address was opened without its token.
  const heading = error instanceof BridgeTokenError ? 'Access Token Missing' : 'Database Error';
  return { state: 'failed', heading, message: error instanceof Error ? error.message : String(error) };
}

function useDatabaseOpen(): Open {
  const [open, setOpen] = useState<Open>({ state: 'opening' });
  useEffect(() => {
    let current = true;
    initializeDatabase().then(
      () => {
        console.log('✓ Database ready');
        if (current) setOpen({ state: 'open' });
      },
      (error: unknown) => current && setOpen(failure(error)),
    );
    return () => {
      current = false;
    };
  }, []);
  return open;
}

/** Holds the window until the account is read and the database is open; a failed open stays on the error. */
export function StartupGate({ children }: { children: ReactNode }) {
  const { theme } = useTheme();
  const { isLoading } = useAuth();
  const database = useDatabaseOpen();
  // The loading screen's own background: when it fades while the database still opens, the
  // window keeps its colours instead of turning to the theme's plain surface.
  const frame = 'flex h-screen flex-col items-center justify-center gap-4 bg-app p-6 text-base-content';

  if (database.state === 'failed') {
    return (
      <div data-theme={theme} className={frame}>
        <div role="alert" className="max-w-xl rounded-lg border border-error bg-error/10 p-6">
          <h1 className="mb-2 text-lg font-semibold text-error">{database.heading}</h1>
          <p className="break-words whitespace-pre-wrap">{database.message}</p>
        </div>
      </div>
    );
  }
  if (isLoading || database.state === 'opening') {
    return (
      <div data-theme={theme} className={frame} role="status">
        <div className="size-10 animate-spin rounded-full border-3 border-base-300 border-t-primary" />
        {database.state === 'opening' && <p>Initializing database...</p>}
      </div>
    );
  }
  return <>{children}</>;
}
