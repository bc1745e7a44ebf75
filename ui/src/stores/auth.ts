import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { command, onEvent, type SessalinkConfig } from '../lib/native';

export const AUTH_CONFIG_KEY = ['auth', 'config'] as const;

/** Where a signed-in account without a server address points. */
export const LOCAL_DEVELOPMENT_URL = 'http://localhost:3000';

export interface User {
  username: string;
  serverUrl: string;
  tenantId: string | null;
  tenantName: string | null;
  name: string | null;
  avatarUrl: string | null;
}

/** The signed-in user of the account settings, or null: an API key and a username are both needed. */
export function userFromConfig(config: SessalinkConfig | null | undefined): User | null {
  if (!config?.apiKey || !config.username) return null;
  return {
    username: config.username,
    serverUrl: config.serverUrl || LOCAL_DEVELOPMENT_URL,
    tenantId: config.tenantId ?? null,
    tenantName: config.tenantName ?? null,
    name: config.name ?? null,
    avatarUrl: config.avatarUrl ?? null,
  };
}

export function displayName(user: Pick<User, 'name' | 'username'>): string {
  return user.name || user.username || 'User';
}

/** Re-reads the account whenever the native side reports a change of config.json. */
export function useConfigChangedListener(): void {
  const queryClient = useQueryClient();
  useEffect(() => {
    const subscription = onEvent('config-changed', () => {
      void queryClient.invalidateQueries({ queryKey: AUTH_CONFIG_KEY });
    });
    subscription.catch((error: unknown) => console.error('Failed to set up config change listener:', error));
    return () => {
      subscription.then((unlisten) => unlisten(), () => {});
    };
  }, [queryClient]);
}

export function useAuth() {
  const queryClient = useQueryClient();
  const config = useQuery({ queryKey: AUTH_CONFIG_KEY, queryFn: () => command('load_config_command') });
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['auth'], refetchType: 'all' });
  const login = useMutation({
    mutationFn: (serverUrl: string) => command('login_command', { serverUrl }),
    onSuccess: refresh,
  });
  const logout = useMutation({ mutationFn: () => command('logout_command'), onSuccess: refresh });

  return {
    user: userFromConfig(config.data),
    isLoading: config.isLoading,
    login: (serverUrl: string) => login.mutateAsync(serverUrl),
    isLoggingIn: login.isPending,
    logout: () => logout.mutateAsync(),
    isLoggingOut: logout.isPending,
  };
}
