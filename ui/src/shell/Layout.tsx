import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router';
import { ScrollAreaContext } from '../widgets/scrollArea';
import { Header } from './Header';
import { isFullWidth } from './navigation';
import { Sidebar } from './Sidebar';

/** Header, sidebar and the main area; a path that no route matches leaves the main area empty. */
export function Layout({ children }: { children: ReactNode }) {
  const location = useLocation();
  const mainRef = useRef<HTMLElement | null>(null);
  const [main, setMain] = useState<HTMLElement | null>(null);
  const attachMain = useCallback((element: HTMLElement | null) => {
    mainRef.current = element;
    setMain(element);
  }, []);
  // The main area is one scroller for every page: a page opens at its top, not where the last one was left.
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [location.pathname]);
  const width = isFullWidth(location) ? 'h-full' : 'mx-auto max-w-[80rem]';
  return (
    <div className="flex h-screen flex-col bg-base-100 text-base-content">
      <Header />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main ref={attachMain} className="flex-1 overflow-auto bg-app p-6">
          <ScrollAreaContext.Provider value={main}>
            <div className={width}>{children}</div>
          </ScrollAreaContext.Provider>
        </main>
      </div>
    </div>
  );
}
