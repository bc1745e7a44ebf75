import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers } from '../../test/signedIn';
import { Toasts } from '../../onboarding/Toasts';
import { useToastStore } from '../../onboarding/toastStore';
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

afterEach(() => {
  vi.unstubAllGlobals();
  useToastStore.setState({ toasts: [] });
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
    expect(sent.find(({ cmd }) => cmd === 'execute_sql')?.args.params).toEqual(['p1']);
  });

  it('queues a session for upload by clearing its failure, and shows the failure for ten seconds', async () => {
    const row = { session_id: 's-1', provider: 'claude-code', session_start_time: DAY, session_end_time: DAY + 60_000, duration_ms: 60_000, synced_to_server: 0, sync_failed_reason: 'HTTP 500' };
    const fetchMock = open({ execute_sql: ({ sql }) => ok(String(sql).startsWith('SELECT') ? [row] : []) });
    await userEvent.click(await screen.findByRole('button', { name: 'Sync Failed' }));
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ type: 'error', message: 'HTTP 500', duration: 10_000 });
    await userEvent.click(screen.getByTitle('Queue for upload'));
    expect(await screen.findByText('Session queued for upload')).toBeTruthy();
    const update = sentCommands(fetchMock).find(({ cmd, args }) => cmd === 'execute_sql' && String(args.sql).startsWith('UPDATE'));
    expect(update?.args).toEqual({ sql: 'UPDATE agent_sessions SET sync_failed_reason = NULL WHERE session_id = ?', params: ['s-1'] });
    expect(screen.getByTestId('location').textContent).toBe('/projects/p1');
  });

  it('says when there is no such project', async () => {
    open({ get_project_by_id: () => ok(null) });
    expect(await screen.findByText('Project not found')).toBeTruthy();
  });
});
