import { lazy, Suspense } from 'react';
import { Route, Routes } from 'react-router';
import { SettingsPage } from '../settings/SettingsPage';
import { LogsPage } from '../views/logs/LogsPage';
import { DashboardPage } from '../views/home/DashboardPage';
import { OverviewPage } from '../views/home/OverviewPage';
import { ProjectsPage } from '../views/projects/ProjectsPage';
import { ProviderPage } from '../views/providers/ProviderPage';
import { UploadQueuePage } from '../views/UploadQueuePage';
import { SessionsPage } from '../views/sessions/SessionsPage';

// The project detail pulls in the diff viewer: load it with the route.
const ProjectDetailPage = lazy(() =>
  import('../views/projects/ProjectDetailPage').then((module) => ({ default: module.ProjectDetailPage })),
);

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
      <Route path="/projects" element={<ProjectsPage />} />
      <Route path="/projects/:projectId" element={<Suspense><ProjectDetailPage /></Suspense>} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/upload-queue" element={<UploadQueuePage />} />
      <Route path="/logs" element={<LogsPage />} />
    </Routes>
  );
}
