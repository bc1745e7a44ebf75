import { QueryClient } from '@tanstack/react-query';

/** The one query cache of the page; views override single keys where they need to. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 300_000,
        gcTime: 600_000,
        retry: 2,
        refetchOnWindowFocus: false,
        refetchOnMount: true,
      },
    },
  });
}
