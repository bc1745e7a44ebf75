import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeIpcFetch } from '../test/fakeBridge';
import { failed, ok, sentCommands, testQueryClient } from '../test/render';
import { SIGNED_IN, SIGNED_OUT } from '../test/signedIn';

type Answers = Parameters<typeof fakeIpcFetch>[0];

// The database handle is module state: every test starts a fresh page.
async function startPage(answers: Answers, path = '/') {
  window.history.replaceState(null, '', path);
  vi.resetModules();
  const fetchMock = fakeIpcFetch({
    load_config_command: () => ok(SIGNED_OUT),
    'plugin:sql|load': () => ok('sqlite:sessalink.db'),
    'plugin:window|set_theme': () => ok(),
    'plugin:updater|check': () => ok(null),
    log_updater_event_command: () => ok(),
    load_provider_config_command: () => ok({ enabled: true, homeDirectory: '' }),
    check_directory_exists: () => ok(true),
    ...answers,
  });
  const { App } = await import('./App');
  render(<App queryClient={testQueryClient()} />);
  return fetchMock;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

beforeEach(() => {
  FakeEventSource.install();
  window.localStorage.setItem('sessalink-onboarding-storage', JSON.stringify({ state: { hasCompletedTour: true }, version: 0 }));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('start-up gate', () => {
  it('waits for the database open, then shows the frame', async () => {
    const open = deferred<ReturnType<typeof ok>>();
    await startPage({ 'plugin:sql|load': () => open.promise });

    expect(await screen.findByText('Initializing database...')).toBeInTheDocument();
    expect(screen.queryByRole('banner')).not.toBeInTheDocument();

    await act(async () => open.resolve(ok('sqlite:sessalink.db')));

    expect(await screen.findByRole('banner')).toHaveTextContent('Sessalink');
    expect(screen.queryByText('Initializing database...')).not.toBeInTheDocument();
    expect(console.log).toHaveBeenCalledWith('✓ Database ready');
  });

  it('stays on the error box when the database cannot be opened', async () => {
    await startPage({ 'plugin:sql|load': () => failed('Failed to initialize database: unable to open database file') });

    const box = await screen.findByRole('alert');
    expect(box).toHaveTextContent('Database Error');
    expect(box).toHaveTextContent('Failed to initialize database: unable to open database file');
    expect(screen.queryByRole('banner')).not.toBeInTheDocument();
    expect(screen.queryByRole('navigation')).not.toBeInTheDocument();
  });

  it('tells a browser opened without its token to open the printed address', async () => {
    vi.resetModules();
    vi.stubGlobal('fetch', vi.fn(async () => new Response('Unauthorized', { status: 401 })));
    const { App } = await import('./App');
    render(<App queryClient={testQueryClient()} />);

    const box = await screen.findByRole('alert');
    expect(box).toHaveTextContent(/^Access Token Missing.*Open the address exactly as Sessalink printed it when it started, with its #token=…/);
    expect(box).not.toHaveTextContent(/Database Error|Unauthorized/);
  });

  it('runs no background work behind the error box: no event is listened to, no SQL is sent', async () => {
    const fetchMock = await startPage({ 'plugin:sql|load': () => failed('Failed to initialize database: unable to open database file') });

    await screen.findByRole('alert');
    expect(FakeEventSource.open()).toEqual([]);
    expect(fetchMock.mock.calls.some(([, init]) => String(init.body).includes('execute_sql'))).toBe(false);
  });
});

describe('frame', () => {
  it('leaves an unmatched path with the header, the sidebar and an empty main area', async () => {
    await startPage({}, '/nowhere');

    expect(await screen.findByRole('banner')).toBeInTheDocument();
    expect(screen.getByRole('navigation')).toBeInTheDocument();
    expect(screen.getByRole('main')).toHaveTextContent(/^$/);
  });

  it('a page that fails to draw shows what failed in the main area under the frame, and the way back leaves it', async () => {
    vi.doMock('../views/logs/LogsPage', () => ({
      LogsPage: () => {
        throw new Error('the log table broke');
      },
    }));
    try {
      const fetchMock = await startPage({}, '/logs');
      const notice = await within(await screen.findByRole('main')).findByTestId('view-error');
      expect(notice).toHaveTextContent('This page could not be shown');
      expect(notice).toHaveTextContent('the log table broke');
      expect(screen.getByRole('banner')).toBeInTheDocument();
      expect(screen.getByRole('navigation')).toBeInTheDocument();
      await vi.waitFor(() =>
        expect(sentCommands(fetchMock).find(({ cmd, args }) => cmd === 'log_updater_event_command' && args.level === 'ERROR')?.args).toMatchObject({
          message: 'This page failed to render',
          details: { path: '/logs', message: 'the log table broke' },
        }),
      );

      await userEvent.click(within(notice).getByRole('button', { name: 'Dashboard' }));
      expect(window.location.pathname).toBe('/');
      await vi.waitFor(() => expect(screen.queryByTestId('view-error')).not.toBeInTheDocument());
    } finally {
      vi.doUnmock('../views/logs/LogsPage');
    }
  });

  it('opens each page at its top, whatever the previous page was scrolled to', async () => {
    await startPage({}, '/nowhere');
    const main = await screen.findByRole('main');
    main.scrollTop = 1600;
    await userEvent.click(within(screen.getByRole('navigation')).getByText('OpenAI Codex'));
    expect(window.location.pathname).toBe('/sessions');
    expect(main.scrollTop).toBe(0);
  });

  it('shows "Login" signed out and the account once config.json changes, without a reload', async () => {
    let config: object = SIGNED_OUT;
    await startPage({ load_config_command: () => ok(config) });
    const header = await screen.findByRole('banner');
    expect(within(header).getByRole('button', { name: 'Login' })).toBeInTheDocument();

    config = { ...SIGNED_IN, name: null };
    act(() => FakeEventSource.instances[0].push('config-changed', null));

    expect(await within(header).findByText('@ann')).toBeInTheDocument();
    expect(within(header).getByText('ann')).toBeInTheDocument();
    expect(within(header).getByText('A')).toBeInTheDocument();
    expect(within(header).queryByRole('button', { name: 'Login' })).not.toBeInTheDocument();
  });

  it('signs out from the header and reads the account again', async () => {
    let config: object = SIGNED_IN;
    const fetchMock = await startPage({
      load_config_command: () => ok(config),
      logout_command: () => {
        config = SIGNED_OUT;
        return ok();
      },
    });

    await userEvent.click(await screen.findByRole('button', { name: 'Logout' }));

    expect(await screen.findByRole('button', { name: 'Login' })).toBeInTheDocument();
    expect(fetchMock.mock.calls.some(([, init]) => String(init.body).includes('logout_command'))).toBe(true);
  });

  it('fades a provider whose home is missing and opens its page on a click', async () => {
    await startPage({
      load_provider_config_command: ({ providerId }) => ok({ enabled: true, homeDirectory: providerId === 'codex' ? '/missing' : '' }),
      check_directory_exists: ({ path }) => ok(path !== '/missing'),
    });
    const nav = await screen.findByRole('navigation');
    const codex = nav.querySelector('[data-provider="codex"]') as HTMLElement;
    await vi.waitFor(() => expect(codex).toHaveAttribute('data-available', 'false'));
    expect(nav.querySelector('[data-provider="claude-code"]')).toHaveAttribute('data-available', 'true');

    await userEvent.click(within(codex).getByText('OpenAI Codex'));

    expect(window.location.pathname).toBe('/provider/codex');
    expect(within(codex).getByRole('link')).toHaveAttribute('aria-current', 'page');
  });

  it('offers a newer release in the header and opens Settings to install it', async () => {
    let installs = 0;
    await startPage({
      'plugin:updater|check': () => ok({ currentVersion: '0.1.47', version: '0.2.0' }),
      'plugin:updater|download_and_install': () => {
        installs += 1;
        return failed('Invalid signature');
      },
    });

    const update = await screen.findByRole('button', { name: 'Update' });
    expect(update).toHaveAttribute('title', 'Update available: v0.2.0');
    await userEvent.click(update);

    expect(window.location.pathname).toBe('/settings');
    expect(await screen.findByText('Update Error')).toBeInTheDocument();
    expect(installs).toBe(1);
  });
});
