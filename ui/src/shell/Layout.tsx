import type { ReactNode } from 'react';
import { NavLink } from 'react-router';
import { useTheme } from '../theme/theme';

function ThemeButton() {
  const { isDark, toggleTheme } = useTheme();
  const label = isDark ? 'Switch to light mode' : 'Switch to dark mode';
  return (
    <button type="button" title={label} aria-label={label} onClick={toggleTheme} className="rounded p-2 hover:bg-base-200">
      {isDark ? '☀' : '☾'}
    </button>
  );
}

/** Header, sidebar and the main area; a path that no route matches leaves the main area empty. */
export function Layout({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-screen flex-col bg-base-100 text-base-content">
      <header className="flex h-12 shrink-0 items-center gap-3 border-b border-base-300 px-4">
        <img src="/logo-44-optimized.png" alt="Sessalink" className="size-8" />
        <span className="text-lg font-semibold text-primary">Sessalink</span>
        <div className="ml-auto">
          <ThemeButton />
        </div>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav className="w-64 shrink-0 border-r border-base-300 bg-base-200 p-3">
          <NavLink to="/" end className="block rounded px-3 py-2 aria-[current=page]:bg-linear-to-r aria-[current=page]:from-green-500 aria-[current=page]:to-blue-500 aria-[current=page]:text-white">
            Dashboard
          </NavLink>
        </nav>
        <main className="flex-1 overflow-auto bg-app p-6">
          <div className="mx-auto max-w-[80rem]">
            {children}
          </div>
        </main>
      </div>
    </div>
  );
}
