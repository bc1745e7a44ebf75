import { Route, Routes } from 'react-router';
import { SettingsPage } from '../settings/SettingsPage';
import { LogsPage } from '../views/logs/LogsPage';
import { DashboardPlaceholder, PlaceholderView } from '../views/PlaceholderView';
import { UploadQueuePage } from '../views/UploadQueuePage';

/** Every view of the window by its path; a path matching none leaves the main area empty. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<DashboardPlaceholder />} />
      <Route path="/overview" element={<PlaceholderView title="Overview" />} />
      <Route path="/provider/:providerId" element={<PlaceholderView title="Provider" />} />
      <Route path="/sessions" element={<PlaceholderView title="Sessions" />} />
      <Route path="/sessions/:sessionId" element={<PlaceholderView title="Session" />} />
      <Route path="/projects" element={<PlaceholderView title="Projects" />} />
      <Route path="/projects/:projectId" element={<PlaceholderView title="Project" />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/upload-queue" element={<UploadQueuePage />} />
      <Route path="/logs" element={<LogsPage />} />
    </Routes>
  );
}
