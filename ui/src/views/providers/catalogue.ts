import { useQuery } from '@tanstack/react-query';
import { command, type ProviderId } from '../../lib/native';

export interface ProviderDefinition {
  id: ProviderId;
  name: string;
  description: string;
  defaultHomeDirectory: string;
  setupInstructionsFile: string;
}

type Platform = 'win32' | 'darwin' | 'linux';

const HOMES: Record<ProviderId, Partial<Record<Platform, string>> & { linux: string }> = {
  'claude-code': { linux: '~/.claude' },
  'github-copilot': { linux: '~/.copilot' },
  opencode: { win32: '%LOCALAPPDATA%/opencode', linux: '~/.local/share/opencode' },
  codex: { linux: '~/.codex' },
  'gemini-code': { linux: '~/.gemini' },
  cursor: { linux: '~/.cursor' },
};

export function platformOf(platformText: string): Platform {
  const platform = platformText.toLowerCase();
  if (platform.includes('win')) return 'win32';
  if (platform.includes('mac')) return 'darwin';
  return 'linux';
}

export function defaultHome(id: string, platform: Platform = platformOf(navigator.platform)): string {
  const homes = HOMES[id as ProviderId];
  return homes ? (homes[platform] ?? homes.linux) : '~';
}

const entry = (id: ProviderId, name: string, description: string): ProviderDefinition => ({
  id,
  name,
  description,
  defaultHomeDirectory: defaultHome(id),
  setupInstructionsFile: `${id}.md`,
});

/** The six providers, in the order of the sidebar and the Overview. */
export const PROVIDERS: readonly ProviderDefinition[] = [
  entry('claude-code', 'Claude Code', 'AI assistant for coding with Claude'),
  entry('github-copilot', 'GitHub Copilot', 'GitHub Copilot CLI assistant'),
  entry('opencode', 'OpenCode', 'Open source coding assistant'),
  entry('codex', 'OpenAI Codex', 'OpenAI Codex integration'),
  entry('gemini-code', 'Gemini Code', 'Google Gemini AI coding assistant'),
  entry('cursor', 'Cursor CLI', 'AI-powered code editor'),
];

export function useDirectoryExists(path: string, enabled = true) {
  return useQuery({
    queryKey: ['directory-exists', path],
    queryFn: () => command('check_directory_exists', { path }),
    enabled: enabled && path !== '',
    staleTime: 30_000,
  });
}

export function useProviderConfig(providerId: string) {
  return useQuery({
    queryKey: ['providerConfig', providerId],
    queryFn: () => command('load_provider_config_command', { providerId }),
    staleTime: 300_000,
  });
}

/** The saved home directory, else the catalogue's default. */
export function effectiveHome(provider: ProviderDefinition, homeDirectory: string | null | undefined): string {
  return homeDirectory || provider.defaultHomeDirectory;
}
