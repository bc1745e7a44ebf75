import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { Header } from './Header';
import { isFullWidth } from './navigation';
import { Sidebar } from './Sidebar';

/** Header, sidebar and the main area; a path that no route matches leaves the main area empty. */
export function Layout({ children }: { children: ReactNode }) {
  const location = useLocation();
  const main = useRef<HTMLElement>(null);
  // The main area is one scroller for every page: a page opens at its top, not where the last one was left.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [location.pathname]);
  const width = isFullWidth(location) ? 'h-full' : 'mx-auto max-w-[80rem]';
  return (
    <div className="flex h-screen flex-col bg-base-100 text-base-content">
      <Header />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main ref={main} className="flex-1 overflow-auto bg-app p-6">
          <div className={width}>{children}</div>
        </main>
      </div>
    </div>
  );
}
