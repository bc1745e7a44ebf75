import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryRouter, Route, Routes } from 'react-router';
import { useToastStore } from '../../stores/toastStore';
import { line, text, transcript } from '../../test/canonicalLines';
import { FakeEventSource, fakeIpcFetch } from '../../test/fakeBridge';
import { answerQueries, sentQueryNames, sentStatements } from '../../test/fakeQueries';
import { ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers, SIGNED_IN } from '../../test/signedIn';
import type { SessionMetricsView } from '../../data/sessionMetrics';
import { SessionCard } from '../sessionList/SessionCard';
import { ActiveSessionCard } from './ActiveSessionCard';
import { SessionDetailPage } from './SessionDetailPage';
import { SessionsPage } from './SessionsPage';
import { toSessionItem } from '../../data/sessionList';
import { MetricsTab } from '../sessionTabs/MetricsTab';

const row = (id: string, extra: Record<string, unknown> = {}) => ({
  id: `row-${id}`,
  session_id: id,
  provider: 'codex',
  project_name: `project-${id}`,
  file_name: `${id}.jsonl`,
  file_path: `/data/${id}.jsonl`,
  file_size: 2048,
  session_start_time: Date.UTC(2024, 2, 10, 9),
  session_end_time: Date.UTC(2024, 2, 10, 10),
  duration_ms: 3_600_000,
  processing_status: 'pending',
  synced_to_server: 0,
  created_at: Date.UTC(2024, 2, 10, 9),
  ...extra,
});

const toasts = () => useToastStore.getState().toasts.map(({ type, message }) => [type, message]);

beforeEach(() => {
  FakeEventSource.install();
  useToastStore.getState().clearAll();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('session card', () => {
  it('a session without a transcript shows Metrics Only and cannot be processed; squares do not open it', async () => {
    const onView = vi.fn();
    const onProcess = vi.fn();
    const onSync = vi.fn();
    renderView(
      <SessionCard session={toSessionItem(row('s1', { file_path: '' }))} onViewSession={onView} onProcessSession={onProcess} onSyncSession={onSync} />,
    );
    expect(screen.getByText('Metrics Only')).toBeInTheDocument();
    const square = screen.getByTestId('processing-square');
    expect(square).toHaveAttribute('title', 'Metrics Only - No transcript file to process');
    await userEvent.click(square);
    await userEvent.click(screen.getByRole('button', { name: 'Click to sync to server' }));
    expect(onProcess).not.toHaveBeenCalled();
    expect(onSync).toHaveBeenCalledWith('s1');
    expect(onView).not.toHaveBeenCalled();
    await userEvent.click(screen.getByText('project-s1'));
    expect(onView).toHaveBeenCalledWith('s1');
  });

  it('is reached with Tab and opened with Enter; Enter on a square inside stays the square\'s', async () => {
    const onView = vi.fn();
    const onSync = vi.fn();
    renderView(<SessionCard session={toSessionItem(row('s1'))} onViewSession={onView} onSyncSession={onSync} />);

    await userEvent.tab();
    expect(screen.getByTestId('session-card')).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    expect(onView).toHaveBeenCalledWith('s1');

    onView.mockClear();
    screen.getByRole('button', { name: 'Click to sync to server' }).focus();
    await userEvent.keyboard('{Enter}');
    expect(onSync).toHaveBeenCalledWith('s1');
    expect(onView).not.toHaveBeenCalled();
  });
});

describe('live session card', () => {
  it('shows the latest message, not a meta item after it; a click on it opens the session, its own controls keep theirs', async () => {
    const lines = [
      line({ provider: 'codex', content: [text('Fix the parser')] }),
      line({ provider: 'codex', type: 'assistant', at: 5, content: [text('The **parser** is fixed.')] }),
      line({ provider: 'codex', type: 'meta', at: 6, content: 'turn context: cwd /work/p' }),
    ];
    fakeIpcFetch({ ...frameAnswers(SIGNED_IN), get_session_content: () => ok(transcript(lines)) });
    const onView = vi.fn();
    renderView(<ActiveSessionCard session={toSessionItem(row('s1'))} isActive onViewSession={onView} />);

    const latest = await screen.findByText('The **parser** is fixed.');
    expect(screen.queryByText(/turn context/)).toBeNull();
    await userEvent.click(latest);
    expect(onView).toHaveBeenCalledTimes(1);

    await userEvent.click(screen.getByTitle('Show rendered markdown'));
    expect(await screen.findByTitle('Show raw text')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Shift+Click to view raw JSONL'), { shiftKey: true });
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    await userEvent.click(within(screen.getByRole('dialog')).getAllByText(/content/)[0]);
    expect(onView).toHaveBeenCalledTimes(1);
  });
});

function sessionsBridge(extra: Parameters<typeof fakeIpcFetch>[0] = {}) {
  return fakeIpcFetch({
    ...frameAnswers(SIGNED_IN),
    get_all_projects: () => ok([]),
    execute_sql: answerQueries({
      sessionProvider: () => ok([{ provider: 'codex' }]),
      sessionList: () => ok([row('s1'), row('s2')]),
      sessionListFirstPage: () => ok([row('s1'), row('s2')]),
    }),
    ...extra,
  });
}

describe('sessions page', () => {
  it('takes the provider from the address and stores it; Active Only stays off without live sessions', async () => {
    window.localStorage.setItem('sessions.activeFilter', 'true');
    const fetchMock = sessionsBridge();
    renderView(<SessionsPage />, { path: '/sessions?provider=codex' });
    expect(await screen.findByText('2 sessions found')).toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Provider filter' })).toHaveValue('codex');
    expect(window.localStorage.getItem('sessions.providerFilter')).toBe('codex');
    expect(screen.getByRole('switch')).toBeDisabled();
    expect(screen.getAllByTestId('session-card')).toHaveLength(2);
    const [list] = sentStatements(fetchMock, 'sessionList');
    expect(list?.params).toEqual(['codex', 2000]);
  });

  it('lists in its project filter the projects a scan brings, after a new session\'s event and on Refresh', async () => {
    FakeEventSource.install();
    let projects = [] as { id: string; name: string }[];
    sessionsBridge({ get_all_projects: () => ok(projects) });
    renderView(<SessionsPage />, { path: '/sessions' });
    await screen.findByText('2 sessions found');
    const options = () => within(screen.getByRole('combobox', { name: 'Project filter' })).getAllByRole('option').map((option) => option.textContent);
    expect(options()).toEqual(['All Projects']);

    projects = [{ id: 'p1', name: 'scanned' }];
    act(() => FakeEventSource.instances[0].push('session-updated', 'new-session'));
    await waitFor(() => expect(options()).toEqual(['All Projects', 'scanned']));

    projects = [...projects, { id: 'p2', name: 'later' }];
    await userEvent.click(screen.getByRole('button', { name: /Refresh/ }));
    await waitFor(() => expect(options()).toEqual(['All Projects', 'scanned', 'later']));
  });

  it('a cleared Range field is an open bound: the list keeps its sessions and the filter stores no empty date', async () => {
    window.localStorage.setItem('sessions.dateFilter', JSON.stringify({ option: 'range', range: { from: '2024-03-10', to: '2024-03-12' } }));
    const fetchMock = sessionsBridge();
    renderView(<SessionsPage />, { path: '/sessions' });
    await screen.findByText('2 sessions found');

    fireEvent.change(screen.getByLabelText('From'), { target: { value: '' } });

    await waitFor(() => expect(JSON.parse(window.localStorage.getItem('sessions.dateFilter')!)).toEqual({ option: 'range', range: { to: '2024-03-12' } }));
    expect(await screen.findByText('2 sessions found')).toBeInTheDocument();
    const last = sentStatements(fetchMock, 'sessionList', 'sessionListFirstPage').at(-1);
    expect(last?.params).toEqual([new Date(2024, 2, 12, 23, 59, 59, 999).getTime(), new Date(2024, 2, 12, 23, 59, 59, 999).getTime(), 2000]);
  });

  it('draws the first page ten cards a frame, with the count of the whole list before the whole list arrives; bulk actions wait for it', async () => {
    vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} });
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const rows = Array.from({ length: 120 }, (_, index) => row(`s${index}`));
    let release = () => {};
    const whole = new Promise<ReturnType<typeof ok>>((resolve) => (release = () => resolve(ok(rows))));
    const fetchMock = sessionsBridge({
      execute_sql: answerQueries({ sessionListFirstPage: () => ok(rows.slice(0, 50).map((first) => ({ ...first, total_count: 120 }))), sessionList: () => whole }),
    });
    renderView(<SessionsPage />, { path: '/sessions' });
    expect(await screen.findByText('120 sessions found')).toBeInTheDocument();
    const drawnEachFrame = [screen.getAllByTestId('session-card').length];
    while (frames.length > 0) {
      act(() => frames.shift()!(performance.now()));
      drawnEachFrame.push(screen.getAllByTestId('session-card').length);
    }
    expect(drawnEachFrame).toEqual([10, 20, 30, 40, 50]);
    expect(screen.getByTestId('load-more')).toHaveTextContent('Loading more... (50 of 120)');
    expect(screen.queryByRole('button', { name: 'Process All' })).toBeNull();
    expect(sentQueryNames(fetchMock)).toEqual(['sessionListFirstPage', 'sessionList']);

    release();
    expect(await screen.findByRole('button', { name: 'Process All' })).toBeInTheDocument();
    expect(screen.getByText('120 sessions found')).toBeInTheDocument();
    expect(screen.getAllByTestId('session-card')).toHaveLength(50);
  });

  it('queuing a session of a provider that syncs nothing opens its sync setting and queues nothing', async () => {
    const fetchMock = sessionsBridge({ load_provider_config_command: () => ok({ syncMode: 'Nothing' }) });
    renderView(<SessionsPage />, { path: '/sessions' });
    await screen.findByText('2 sessions found');
    await userEvent.click(within(screen.getAllByTestId('session-card')[0]).getByRole('button', { name: 'Click to sync to server' }));
    await waitFor(() => expect(screen.getByTestId('location')).toHaveTextContent('/provider/codex'));
    expect(toasts()).toEqual([['info', 'Nothing was queued: OpenAI Codex is set to sync nothing. Choose a sync mode to upload its sessions.']]);
    expect(sentStatements(fetchMock, 'clearSyncFailure')).toEqual([]);
  });

  it('queues a session whose provider uploads', async () => {
    const fetchMock = sessionsBridge({ load_provider_config_command: () => ok({ syncMode: 'Transcript and Metrics' }) });
    renderView(<SessionsPage />, { path: '/sessions' });
    await screen.findByText('2 sessions found');
    await userEvent.click(within(screen.getAllByTestId('session-card')[1]).getByRole('button', { name: 'Click to sync to server' }));
    await waitFor(() => expect(toasts()).toEqual([['success', 'Session queued for upload. Check the Upload Queue page for status.']]));
    const [update] = sentStatements(fetchMock, 'clearSyncFailure');
    expect(update).toEqual({ sql: 'UPDATE agent_sessions SET sync_failed_reason = NULL WHERE session_id = ?', params: ['s2'] });
  });
});

const CLAUDE_TRANSCRIPT = transcript([line({ content: [text('Fix the bug')] }), line({ type: 'assistant', at: 5, content: [text('Done.')] })]);

function detailBridge(session: Record<string, unknown>) {
  return fakeIpcFetch({
    ...frameAnswers(SIGNED_IN),
    get_session_content: () => ok(CLAUDE_TRANSCRIPT),
    scan_context_files: () => ok([]),
    get_session_git_diff: () => ok([]),
    execute_sql: answerQueries({ sessionRecord: () => ok([session]), sessionGitFields: () => ok([session]) }),
  });
}

const renderDetail = () =>
  renderView(
    <Routes>
      <Route path="/sessions/:sessionId" element={<SessionDetailPage />} />
    </Routes>,
    { path: '/sessions/s1' },
  );

describe('session detail', () => {
  it('processing without a vendor key says metrics were calculated and no AI analysis ran, and still offers processing', async () => {
    const fetchMock = detailBridge(row('s1', { provider: 'claude-code' }));
    renderDetail();
    await userEvent.click(await screen.findByRole('tab', { name: 'Metrics' }));
    await screen.findByText('No Metrics Available');
    const metricsButton = () => within(screen.getByText('No Metrics Available').parentElement!).getByRole('button', { name: 'Process Session' });
    await waitFor(() => expect(metricsButton()).toBeEnabled());
    await userEvent.click(metricsButton());
    await waitFor(() => expect(toasts()).toEqual([['success', 'Metrics calculated! AI processing skipped (no API key configured).']]));
    expect(sentStatements(fetchMock, 'insertMetricsRows')).not.toEqual([]);
    expect(metricsButton()).toBeEnabled();
  });

  it.each([
    [{}, ['Transcript', 'Metrics', 'Raw JSONL']],
    [{ cwd: '/work/p' }, ['Transcript', 'Metrics', 'Context', 'Raw JSONL']],
    [{ cwd: '/work/p', first_commit_hash: 'a'.repeat(40) }, ['Transcript', 'Metrics', 'Context', 'Changes', 'Raw JSONL']],
  ])('a session with %o shows the tabs %j', async (extra, tabs) => {
    detailBridge(row('s1', { provider: 'claude-code', ...extra }));
    renderDetail();
    await screen.findByRole('tab', { name: 'Metrics' });
    expect(screen.getAllByRole('tab').map((tab) => tab.getAttribute('title')?.replace(/ \(.*\)$/, ''))).toEqual(tabs);
  });

  it('a tab that fails to draw shows what failed and logs it; the other tabs still open', async () => {
    // A stored phase analysis whose list holds no phase record.
    const fetchMock = detailBridge(row('s1', { provider: 'claude-code', ai_model_phase_analysis: JSON.stringify({ phases: [null] }) }));
    renderDetail();
    await userEvent.click(await screen.findByRole('tab', { name: 'Timeline' }));
    const notice = await screen.findByTestId('view-error');
    expect(notice).toHaveTextContent('The Timeline tab could not be shown');
    expect(notice).toHaveTextContent(/null/);
    await waitFor(() =>
      expect(sentCommands(fetchMock).find(({ cmd }) => cmd === 'log_updater_event_command')?.args).toMatchObject({
        level: 'ERROR',
        message: 'The Timeline tab failed to render',
        details: { path: expect.any(String), message: expect.stringMatching(/null/) },
      }),
    );
    await userEvent.click(screen.getByRole('tab', { name: 'Metrics' }));
    expect(await screen.findByText('No Metrics Available')).toBeInTheDocument();
    expect(screen.queryByTestId('view-error')).not.toBeInTheDocument();
  });

  it('a missing session shows the not-found layout at once, without asking again', async () => {
    const fetchMock = fakeIpcFetch({ ...frameAnswers(), execute_sql: () => ok([]) });
    // The page's own cache retries failed reads.
    const client = new QueryClient({ defaultOptions: { queries: { retry: 2, retryDelay: 60_000 } } });
    render(
      <QueryClientProvider client={client}>
        <MemoryRouter initialEntries={['/sessions/s1']}>
          <Routes>
            <Route path="/sessions/:sessionId" element={<SessionDetailPage />} />
          </Routes>
        </MemoryRouter>
      </QueryClientProvider>,
    );
    expect(await screen.findByText('Session not found')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '← Back to Sessions' })).toBeInTheDocument();
    expect(sentCommands(fetchMock).filter(({ cmd }) => cmd === 'execute_sql')).toHaveLength(1);
  });
});

const VIEW: SessionMetricsView = {
  createdAt: '2024-03-10T10:00:00.000Z',
  context: {
    totalInputTokens: 1000,
    totalOutputTokens: 200,
    totalCacheCreated: 0,
    totalCacheRead: 0,
    contextLength: 500,
    contextWindowSize: 200000,
    contextUtilizationPercent: 0,
    compactEventCount: 0,
    avgTokensPerMessage: 0,
    messagesUntilFirstCompact: null,
    compactEventSteps: [],
    improvementTips: [],
  },
  engagement: { interruptionRate: '0', sessionLengthMinutes: '12', totalInterruptions: 0, improvementTips: [] },
  error: { errorCount: 0, fatalErrors: 2, recoveryAttempts: 0, errorTypes: [], improvementTips: [] },
  performance: { responseLatencyMs: '12000', taskCompletionTimeMs: '65000', improvementTips: [] },
};

const card = (label: string) => screen.getAllByTestId('metric-card').find((element) => element.dataset.label === label);
const value = (label: string) => within(card(label)!).getByTestId('metric-value');

describe('metrics tab', () => {
  it('writes each value in its format and colour; sections without data are left out', () => {
    renderView(<MetricsTab metrics={VIEW} />);
    expect(value('Response Latency')).toHaveTextContent('12.0s');
    expect(value('Task Completion Time')).toHaveTextContent('1.1m');
    expect(value('Context Usage')).toHaveTextContent('N/A');
    expect(value('Interruption Rate')).toHaveTextContent('0.0%');
    expect(value('Fatal Errors')).toHaveClass('text-error');
    expect(value('Error Count')).toHaveClass('text-success');
    expect(screen.queryByText('Error Categories')).not.toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Code Changes' })).not.toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Usage Efficiency' })).not.toBeInTheDocument();
    expect(card('Response Latency')).toHaveAttribute('title', 'Average time to respond to user messages');
  });

  it('without metrics, a summary alone shows no assessment and the metrics-only text', () => {
    renderView(<MetricsTab metrics={null} aiSummary="A summary" />);
    expect(screen.getByText('This session does not have a transcript file. Metrics cannot be generated for metrics-only sessions.')).toBeInTheDocument();
    expect(screen.queryByText('AI Assessment')).not.toBeInTheDocument();
  });

  it('shows the assessment with its score caption, lists and intent', () => {
    renderView(
      <MetricsTab
        metrics={{ createdAt: VIEW.createdAt }}
        aiQualityScore={65}
        aiSummary="Fixed it"
        aiMetadata={{ 'quality-assessment': { improvements: ['Plan first'], strengths: [] }, 'intent-extraction': { taskType: 'bug_fix', technologies: { a: 'TypeScript' } } }}
      />,
    );
    expect(screen.getByText('65%')).toHaveClass('text-warning');
    expect(screen.getByText('Good session quality')).toBeInTheDocument();
    expect(screen.getByText('Areas for Improvement')).toBeInTheDocument();
    expect(screen.queryByText('Strengths')).not.toBeInTheDocument();
    expect(screen.getByText('bug fix')).toBeInTheDocument();
    expect(screen.getByText('TypeScript')).toBeInTheDocument();
  });
});
