import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProviderConfig } from '../../lib/native';
import { FakeEventSource, fakeIpcFetch } from '../../test/fakeBridge';
import { ok, renderView } from '../../test/render';
import { frameAnswers } from '../../test/signedIn';
import { DashboardPage } from './DashboardPage';
import { OverviewPage } from './OverviewPage';

const settings = (enabled: boolean): ProviderConfig => ({
  enabled,
  homeDirectory: '',
  projectSelection: 'ALL',
  selectedProjects: [],
  lastScanned: null,
  syncMode: 'Nothing',
});

const WATCHERS = ['claude', 'codex', 'copilot', 'cursor', 'opencode', 'gemini'];
const watcherAnswers = Object.fromEntries(WATCHERS.map((name) => [`get_${name}_watcher_status`, () => ok({ is_running: false })]));

function answers(config: (providerId: string) => ProviderConfig | Promise<ProviderConfig>) {
  return fakeIpcFetch({
    ...frameAnswers(),
    ...watcherAnswers,
    execute_sql: () => ok([]),
    check_directory_exists: () => ok(true),
    load_provider_config_command: async ({ providerId }) => ok(await config(String(providerId))),
    get_provider_logs: () => ok([]),
  });
}

beforeEach(() => FakeEventSource.install());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('Dashboard', () => {
  it('does not invite to enable a provider while the settings are still being read', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    answers(async (providerId) => {
      await held;
      return settings(providerId === 'codex');
    });
    renderView(<DashboardPage />);
    const card = () => within(screen.getByText('Active Providers').parentElement!);

    expect(await card().findByLabelText('Loading providers')).toBeInTheDocument();
    expect(card().queryByText('Enable one of these providers to begin:')).toBeNull();
    release();
    expect(await screen.findByTestId('active-providers')).toHaveTextContent('Codex');
    expect(screen.queryByText('Enable one of these providers to begin:')).toBeNull();
  });

  it('invites to enable one of all six when none is enabled', async () => {
    answers(() => settings(false));
    renderView(<DashboardPage />);
    expect(await screen.findByText('Enable one of these providers to begin:')).toBeInTheDocument();
    const names = screen.getAllByTitle(/^Configure /).map((link) => link.textContent);
    expect(names).toEqual(['Claude Code', 'Cursor CLI', 'GitHub Copilot', 'OpenCode', 'Codex', 'Gemini Code']);
  });
});

describe('Overview', () => {
  it('names a provider’s logs once when they are open', async () => {
    const user = userEvent.setup();
    answers(() => settings(true));
    renderView(<OverviewPage />);
    const codex = await waitFor(() => {
      const article = document.querySelector<HTMLElement>('article[data-provider="codex"]');
      expect(article).not.toBeNull();
      return article!;
    });
    await user.click(within(codex).getByRole('button', { name: 'Logs' }));
    expect(await within(codex).findByRole('button', { name: 'Back' })).toBeInTheDocument();
    expect(within(codex).getAllByText('OpenAI Codex Logs')).toHaveLength(1);
  });
});
