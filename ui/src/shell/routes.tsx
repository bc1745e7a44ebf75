import { lazy, Suspense } from 'react';
import { Route, Routes } from 'react-router';
import { SettingsPage } from '../settings/SettingsPage';
import { LogsPage } from '../views/logs/LogsPage';
import { DashboardPage } from '../views/home/DashboardPage';
import { OverviewPage } from '../views/home/OverviewPage';
import { PlaceholderView } from '../views/PlaceholderView';
import { ProviderPage } from '../views/providers/ProviderPage';
import { UploadQueuePage } from '../views/UploadQueuePage';
import { SessionsPage } from '../views/sessions/SessionsPage';

// The session detail pulls in the chart and Markdown libraries: load it with the route.
const SessionDetailPage = lazy(() => import('../views/sessions/SessionDetailPage').then((module) => ({ default: module.SessionDetailPage })));

/** Every view of the window by its path; a path matching none leaves the main area empty. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<DashboardPage />} />
      <Route path="/overview" element={<OverviewPage />} />
      <Route path="/provider/:providerId" element={<ProviderPage />} />
      <Route path="/sessions" element={<SessionsPage />} />
      <Route path="/sessions/:sessionId" element={<Suspense><SessionDetailPage /></Suspense>} />
      <Route path="/projects" element={<PlaceholderView title="Projects" />} />
      <Route path="/projects/:projectId" element={<PlaceholderView title="Project" />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/upload-queue" element={<UploadQueuePage />} />
      <Route path="/logs" element={<LogsPage />} />
    </Routes>
  );
}
