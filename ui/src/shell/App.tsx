import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { CoreMetricsScheduler } from '../engine/CoreMetricsScheduler';
import { DelayedAiScheduler } from '../engine/DelayedAiScheduler';
import { BrowserRouter } from 'react-router';
import { Toasts } from '../widgets/Toasts';
import { Tour } from '../onboarding/Tour';
import { useOnboardingStore } from '../stores/tourStore';
import { useConfigChangedListener } from '../stores/auth';
import { ThemeProvider } from '../theme/theme';
import { Layout } from './Layout';
import { AppRoutes } from './routes';
import { StartupGate } from './StartupGate';
import { refreshSessions } from '../views/sessionList/sessionList';

export const TOUR_AUTO_START_MS = 1000;

/** Starts the tour by itself a second after the routes are there, until it was finished or skipped. */
function useTourAutoStart(): void {
  useEffect(() => {
    const timer = window.setTimeout(() => {
      const { hasCompletedTour, isTourRunning, startTour } = useOnboardingStore.getState();
      if (!hasCompletedTour && !isTourRunning) startTour();
    }, TOUR_AUTO_START_MS);
    return () => window.clearTimeout(timer);
  }, []);
}

function Frame() {
  useTourAutoStart();
  return (
    <>
      <DelayedAiScheduler />
      <Layout>
        <AppRoutes />
      </Layout>
      <Toasts />
      <Tour />
    </>
  );
}

function AccountListener() {
  useConfigChangedListener();
  return null;
}

export function App({ queryClient }: { queryClient: QueryClient }) {
  return (
    <QueryClientProvider client={queryClient}>
      <ThemeProvider>
        {/* Nothing but the gate runs until the database is open. */}
        <StartupGate>
          <AccountListener />
          <CoreMetricsScheduler refreshLists={(sessionIds) => refreshSessions(queryClient, sessionIds)} />
          <BrowserRouter>
            <Frame />
          </BrowserRouter>
        </StartupGate>
      </ThemeProvider>
    </QueryClientProvider>
  );
}
