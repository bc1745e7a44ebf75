import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { ThemeProvider } from '../theme/theme';
import { ScrollAreaContext } from '../widgets/scrollArea';

/** The query cache of the page without its retries, so that a failure shows at once. */
export function testQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: 300_000, refetchOnWindowFocus: false } } });
}

function LocationProbe() {
  const location = useLocation();
  return <output data-testid="location">{location.pathname + location.search}</output>;
}

/** The frame's scrolling main area, for views whose lists scroll with it. */
export function InScrollArea({ children }: { children: ReactNode }) {
  const [area, setArea] = useState<HTMLElement | null>(null);
  return (
    <main ref={setArea}>
      <ScrollAreaContext.Provider value={area}>{children}</ScrollAreaContext.Provider>
    </main>
  );
}

/** Renders a view inside the providers the frame gives it, at the given address. */
export function renderView(view: ReactNode, { path = '/', state }: { path?: string; state?: unknown } = {}) {
  const queryClient = testQueryClient();
  const result = render(
    <QueryClientProvider client={queryClient}>
      <ThemeProvider>
        <MemoryRouter initialEntries={[{ pathname: path.split('?')[0], search: path.includes('?') ? `?${path.split('?')[1]}` : '', state }]}>
          {view}
          <LocationProbe />
        </MemoryRouter>
      </ThemeProvider>
    </QueryClientProvider>,
  );
  return { ...result, queryClient };
}

/** The commands that a fetch mock received, in order, with their arguments. */
export function sentCommands(fetchMock: { mock: { calls: unknown[][] } }): { cmd: string; args: Record<string, unknown> }[] {
  return fetchMock.mock.calls.map(([, init]) => JSON.parse(String((init as RequestInit).body)));
}

export const ok = (value: unknown = null) => ({ ok: true as const, value });
export const failed = (error: string) => ({ ok: false as const, error });
