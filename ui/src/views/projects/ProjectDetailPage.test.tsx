import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { answerQueries, sentStatements } from '../../test/fakeQueries';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers, SIGNED_IN } from '../../test/signedIn';
import { useActiveSessionTracker } from '../../stores/activeSessionStore';
import { Toasts } from '../../widgets/Toasts';
import { useToastStore } from '../../stores/toastStore';
import { ProjectDetailPage } from './ProjectDetailPage';

const DAY = 86_400_000;
const NOON = DAY / 2;
const PROJECT = { id: 'p1', name: 'demo', githubRepo: 'file:///srv/demo.git', cwd: '/repo', type: 'java', createdAt: 10 * DAY + NOON, updatedAt: 10 * DAY + NOON, sessionCount: 0 };

function open(answers: Parameters<typeof fakeIpcFetch>[0]) {
  const fetchMock = fakeIpcFetch({
    ...frameAnswers(),
    get_project_by_id: () => ok(PROJECT),
    scan_claude_files: () => ok([]),
    execute_sql: () => ok([]),
    ...answers,
  });
  renderView(
    <>
      <Routes>
        <Route path="/projects/:projectId" element={<ProjectDetailPage />} />
      </Routes>
      <Toasts />
    </>,
    { path: '/projects/p1' },
  );
  return fetchMock;
}

const toasts = () => useToastStore.getState().toasts.map(({ type, message }) => [type, message]);

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  useToastStore.setState({ toasts: [] });
  useActiveSessionTracker.setState({ activeSessions: {} });
});

describe('ProjectDetailPage', () => {
  it('shows the raw type, no update date when unchanged, no Claude tab and a remote that is no web address as text', async () => {
    open({});
    expect((await screen.findByTestId('project-dates')).textContent).toBe('Created Jan 11, 1970 • 0 sessions');
    expect(screen.getByText('java')).toBeTruthy();
    expect(screen.getByTestId('repository-text').textContent).toBe('file:///srv/demo');
    expect(screen.queryByRole('button', { name: /View on GitHub/ })).toBeNull();
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent?.trim())).toEqual(['Recent Sessions 0', 'Context', 'Changes']);
    expect(await screen.findByText('No sessions found for this project')).toBeTruthy();
  });

  it('opens an scp-style remote as https and binds the project id of its session query', async () => {
    const fetchMock = open({
      get_project_by_id: () => ok({ ...PROJECT, githubRepo: 'git@github.com:o/r.git', updatedAt: 12 * DAY + NOON }),
      'plugin:opener|open_url': () => ok(),
    });
    expect((await screen.findByTestId('project-dates')).textContent).toContain('• Updated Jan 13, 1970');
    await userEvent.click(screen.getByRole('button', { name: /View on GitHub/ }));
    const sent = sentCommands(fetchMock);
    expect(sent.find(({ cmd }) => cmd === 'plugin:opener|open_url')?.args).toEqual({ url: 'https://github.com/o/r' });
    // The project, then the size of the list's slice.
    expect(sent.find(({ cmd }) => cmd === 'execute_sql')?.args.params).toEqual(['p1', 2000]);
  });

  it('says when there is no such project', async () => {
    open({ get_project_by_id: () => ok(null) });
    expect(await screen.findByText('Project not found')).toBeTruthy();
  });
});

describe('Recent Sessions', () => {
  const failedRow = { session_id: 's-1', provider: 'claude-code', file_path: '/d/s-1.jsonl', session_end_time: 2 * DAY, sync_failed_reason: 'HTTP 500' };
  const unsyncedRow = { session_id: 's-2', provider: 'claude-code', file_path: '/d/s-2.jsonl', session_end_time: DAY };

  /** The project's two sessions, signed in; `update` answers the statement that queues a session. */
  type Reply = ReturnType<typeof ok> | ReturnType<typeof failed>;
  function openList(syncMode: string, update: () => Reply = () => ok([])) {
    return open({
      ...frameAnswers(SIGNED_IN),
      load_provider_config_command: () => ok({ syncMode }),
      quick_rate_session: ({ rating }) => (rating === 'meh' ? failed('database is locked') : ok()),
      execute_sql: answerQueries({
        clearSyncFailure: update,
        sessionProvider: () => ok([{ provider: 'claude-code' }]),
        sessionList: () => ok([failedRow, unsyncedRow]),
        sessionListFirstPage: () => ok([failedRow, unsyncedRow]),
      }),
    });
  }
  const card = async (sessionId: string) => (await screen.findAllByTestId('session-card')).find((element) => element.dataset.sessionId === sessionId)!;
  const updates = (fetchMock: ReturnType<typeof open>) => sentStatements(fetchMock, 'clearSyncFailure');

  it.each<[string, string, () => Reply, [string, string][], string]>([
    ['queues the session', 'Transcript and Metrics', () => ok([]), [['info', 'Syncing session...'], ['success', 'Session queued for upload']], '/projects/p1'],
    ['names a failed update', 'Transcript and Metrics', () => failed('disk I/O error'), [['info', 'Syncing session...'], ['error', 'Failed to sync: disk I/O error']], '/projects/p1'],
  ])('the sync square %s', async (_name, syncMode, update, said, location) => {
    const fetchMock = openList(syncMode, update);
    await userEvent.click(within(await card('s-2')).getByRole('button', { name: 'Click to sync to server' }));
    await waitFor(() => expect(toasts()).toEqual(said));
    expect(updates(fetchMock)).toEqual([{ sql: 'UPDATE agent_sessions SET sync_failed_reason = NULL WHERE session_id = ?', params: ['s-2'] }]);
    expect(screen.getByTestId('location').textContent).toBe(location);
  });

  it('queues nothing for a provider that syncs nothing and opens its sync setting', async () => {
    const fetchMock = openList('Nothing');
    await userEvent.click(within(await card('s-2')).getByRole('button', { name: 'Click to sync to server' }));
    await waitFor(() => expect(screen.getByTestId('location').textContent).toBe('/provider/claude-code'));
    expect(toasts().map(([, message]) => message)).not.toContain('Session queued for upload');
    expect(updates(fetchMock)).toEqual([]);
  });

  it('shows a sync failure for ten seconds, rates with its own toasts, and opens a session on a click', async () => {
    openList('Transcript and Metrics');
    await userEvent.click(within(await card('s-1')).getByRole('button', { name: 'Sync Failed - Click to view error' }));
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ type: 'error', message: 'HTTP 500', duration: 10_000 });

    for (const [choice, said] of [['Thumbs Up', 'Rating saved'], ['Meh / So-So', 'Failed to save rating: database is locked']]) {
      await userEvent.click(within(await card('s-1')).getByTitle('Click to rate'));
      await userEvent.click(screen.getByTitle(choice));
      await waitFor(() => expect(toasts().at(-1)?.[1]).toBe(said));
    }
    // No processing from this list.
    expect(within(await card('s-1')).getByTestId('processing-square')).toBeDisabled();
    await userEvent.click(await card('s-2'));
    expect(screen.getByTestId('location').textContent).toBe('/sessions/s-2');
  });

  it('filters by its own date window, keeps its controls when the window is empty, and lists only tracked sessions when Active Only is on', async () => {
    useActiveSessionTracker.setState({ activeSessions: { 's-2': { sessionId: 's-2', lastActivityTime: 0 }, other: { sessionId: 'other', lastActivityTime: 0 } } });
    // A date window binds two more values after the project.
    const fetchMock = open({ execute_sql: ({ params }) => ok((params as unknown[]).length > 2 ? [] : [failedRow, unsyncedRow]) });
    expect((await screen.findByTestId('project-sessions-shown')).textContent).toBe('Showing 2 of 2 sessions');
    expect((await card('s-2')).textContent).toContain('LIVE');

    await userEvent.click(screen.getByRole('switch'));
    expect(screen.getByTestId('project-sessions-shown').textContent).toBe('Showing 1 of 1 session');
    expect(screen.getByTestId('tracked-count').textContent).toBe('2');

    await userEvent.selectOptions(screen.getByLabelText('Date filter'), 'today');
    expect(await screen.findByText('No active sessions found')).toBeTruthy();
    expect(screen.getByLabelText('Date filter')).toHaveValue('today');
    const lists = sentStatements(fetchMock, 'sessionList', 'sessionListFirstPage');
    expect(lists.map(({ params }) => params.length)).toEqual([2, 4]);
    expect(lists[1].params).toContain('p1');
  });
});
