import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { matchPath, Route, Routes, useLocation, useNavigate } from 'react-router';
import { ErrorBoundary } from '../widgets/ErrorBoundary';

// Each page is its own script, loaded with its route: the first view does not wait for the others,
// nor for the chart, Markdown and diff libraries that only some pages use. No Suspense here: React
// reveals suspended content only on its next 300 ms beat, which a page would wait for on every open.
function page(load: () => Promise<ComponentType>): { load: () => Promise<ComponentType>; element: ReactNode } {
  let loading: Promise<ComponentType> | undefined;
  let loaded: ComponentType | undefined;
  const loadOnce = () =>
    (loading ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  function Page() {
    const [Loaded, setLoaded] = useState(() => loaded);
    useEffect(() => {
      if (Loaded) return;
      let current = true;
      loadOnce().then(
        (component) => current && setLoaded(() => component),
        (error: unknown) => console.error('Failed to load the page:', error),
      );
      return () => {
        current = false;
      };
    }, [Loaded]);
    return Loaded ? <Loaded /> : <div data-page-loading="" hidden />;
  }
  return { load: loadOnce, element: <Page /> };
}

const PAGES: [path: string, page: ReturnType<typeof page>][] = [
  ['/', page(() => import('../views/home/DashboardPage').then((module) => module.DashboardPage))],
  ['/overview', page(() => import('../views/home/OverviewPage').then((module) => module.OverviewPage))],
  ['/provider/:providerId', page(() => import('../views/providers/ProviderPage').then((module) => module.ProviderPage))],
  ['/sessions', page(() => import('../views/sessions/SessionsPage').then((module) => module.SessionsPage))],
  ['/sessions/:sessionId', page(() => import('../views/sessions/SessionDetailPage').then((module) => module.SessionDetailPage))],
  ['/projects', page(() => import('../views/projects/ProjectsPage').then((module) => module.ProjectsPage))],
  ['/projects/:projectId', page(() => import('../views/projects/ProjectDetailPage').then((module) => module.ProjectDetailPage))],
  ['/settings', page(() => import('../views/settings/SettingsPage').then((module) => module.SettingsPage))],
  ['/upload-queue', page(() => import('../views/uploadQueue/UploadQueuePage').then((module) => module.UploadQueuePage))],
  ['/logs', page(() => import('../views/logs/LogsPage').then((module) => module.LogsPage))],
];

/** A page that fails to draw shows what failed in the main area; the header and sidebar stay. */
function PageBoundary({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const actions = (
    <>
      <button type="button" className="btn btn-sm" onClick={() => navigate(-1)}>
        Go back
      </button>
      <button type="button" className="btn btn-sm" onClick={() => navigate('/')}>
        Dashboard
      </button>
    </>
  );
  return (
    <ErrorBoundary what="This page" resetKey={pathname} actions={actions}>
      {children}
    </ErrorBoundary>
  );
}

/** Every view of the window by its path; a path matching none leaves the main area empty. */
export function AppRoutes() {
  return (
    <Routes>
      {PAGES.map(([path, { element }]) => (
        <Route key={path} path={path} element={<PageBoundary>{element}</PageBoundary>} />
      ))}
    </Routes>
  );
}

/** Starts loading the page of a path while the window still opens, so that it is there when the frame is. */
export function preloadPage(pathname: string) {
  const found = PAGES.find(([path]) => matchPath(path, pathname));
  found?.[1].load().catch(() => undefined);
}
