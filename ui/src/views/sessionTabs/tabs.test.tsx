import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok, renderView, sentCommands } from '../../test/render';
import { frameAnswers } from '../../test/signedIn';
import { ChangesTab } from './ChangesTab';
import { ClaudeFilesTab } from './ClaudeFilesTab';
import { ContextFilesTab } from './ContextFilesTab';
import type { SessionView } from './sessionView';

const LIVE: SessionView = {
  sessionId: 's1',
  cwd: '/repo',
  first_commit_hash: 'aaa',
  latest_commit_hash: 'bbb',
  session_start_time: 1000,
  session_end_time: null,
};

const diffFile = (path: string, changeType: string, hunks: string[], additions: number, deletions: number, extra = {}) => ({
  old_path: path,
  new_path: path,
  change_type: changeType,
  language: null,
  hunks,
  stats: { additions, deletions },
  is_binary: false,
  old_content: null,
  new_content: null,
  ...extra,
});

const B_HUNK = 'Index: b.txt\n===================================================================\n--- /dev/null\n+++ b/b.txt\n@@ -0,0 +1,3 @@\n+one\n+two\n+three\n';
// As the native side writes them: an "Index:" banner, tabs after the paths, no final line feed.
const A_HUNK = 'Index: a.txt\n===================================================================\n--- a.txt\t\n+++ a.txt\t\n@@ -1,2 +1,3 @@\n-first\n+first changed\n+added\n keep';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('ChangesTab', () => {
  const openTab = (files: unknown[], session: SessionView = LIVE) => {
    const fetchMock = fakeIpcFetch({ ...frameAnswers(), get_session_git_diff: () => ok(files) });
    renderView(<ChangesTab session={session} />);
    return fetchMock;
  };

  it('lists the files in reply order with their totals and asks for a live diff', async () => {
    const fetchMock = openTab([diffFile('b.txt', 'added', [B_HUNK], 3, 0), diffFile('a.txt', 'modified', [A_HUNK], 2, 1)]);
    expect((await screen.findAllByTestId('changed-file-path')).map((node) => node.textContent)).toEqual(['b.txt', 'a.txt']);
    expect(screen.getByTestId('changes-files').textContent).toBe('2 files changed');
    expect(screen.getByTestId('changes-additions').textContent).toBe('5 additions');
    expect(screen.getByTestId('changes-deletions').textContent).toBe('1 deletions');
    expect(screen.getByText('Live Session - Showing All Changes')).toBeTruthy();
    const call = sentCommands(fetchMock).find(({ cmd }) => cmd === 'get_session_git_diff');
    expect(call?.args).toEqual({ cwd: '/repo', firstCommitHash: 'aaa', latestCommitHash: 'bbb', isActive: true, sessionStartTime: 1000, sessionEndTime: null });
  });

  it('passes a missing latest commit as stored and shows the refusal', async () => {
    const fetchMock = fakeIpcFetch({ ...frameAnswers(), get_session_git_diff: () => failed('invalid args `latestCommitHash`') });
    renderView(<ChangesTab session={{ ...LIVE, latest_commit_hash: null }} />);
    expect(await screen.findByText('Failed to load git diff')).toBeTruthy();
    const call = sentCommands(fetchMock).find(({ cmd }) => cmd === 'get_session_git_diff');
    expect(call?.args).toMatchObject({ firstCommitHash: 'aaa', latestCommitHash: null });
  });

  it('keeps expanded files open when the view switches to unified', async () => {
    openTab([diffFile('a.txt', 'modified', [A_HUNK], 2, 1)]);
    await userEvent.click(await screen.findByText('a.txt'));
    expect(screen.getByTestId('diff-view').dataset.view).toBe('split');
    expect(screen.getByTestId('diff-view').textContent).toContain('first changed');
    await userEvent.click(screen.getByRole('button', { name: 'Unified' }));
    expect(screen.getByTestId('diff-view').dataset.view).toBe('unified');
  });

  it('colours the code of a file whose language it knows', async () => {
    const hunk = '--- a/x.ts\n+++ b/x.ts\n@@ -1 +1 @@\n-let a = 1;\n+const a = 2;\n';
    openTab([diffFile('x.ts', 'modified', [hunk], 1, 1, { language: 'typescript' })]);
    await userEvent.click(await screen.findByText('x.ts'));
    await waitFor(() => {
      const keywords = [...screen.getByTestId('diff-view').querySelectorAll('.hljs-keyword')].map((node) => node.textContent);
      expect(keywords).toEqual(['let', 'const']);
    });
  });

  it('says why a file has no diff to draw', async () => {
    openTab([
      diffFile('bad.txt', 'modified', ['--- a/bad.txt\n+++ b/bad.txt\n-x\n'], 0, 1),
      diffFile('empty.txt', 'modified', [], 0, 0),
      diffFile('logo.png', 'added', [], 0, 0, { is_binary: true }),
    ]);
    await userEvent.click(await screen.findByRole('button', { name: 'Expand All' }));
    const [bad, empty, binary] = screen.getAllByTestId('changed-file');
    expect(within(bad).getByText('No valid diff content available')).toBeTruthy();
    expect(within(bad).getByText('Invalid hunks detected - check console for details')).toBeTruthy();
    expect(within(empty).getByText('No valid diff content available')).toBeTruthy();
    expect(within(empty).queryByText(/Invalid hunks/)).toBeNull();
    expect(within(binary).getByText('Binary file changed')).toBeTruthy();
    expect(within(binary).getByText('binary')).toBeTruthy();
  });

  it('explains an ended session without commits', async () => {
    openTab([diffFile('a.txt', 'modified', [A_HUNK], 2, 1)], { ...LIVE, latest_commit_hash: 'aaa', session_end_time: 5000 });
    expect(await screen.findByText('Showing Changes from Session Period')).toBeTruthy();
  });

  it('says there are no changes when the reply is empty', async () => {
    openTab([], { ...LIVE, session_end_time: 5000 });
    expect(await screen.findByText('No changes to display')).toBeTruthy();
    expect(screen.getByText('The first and latest commits have identical content')).toBeTruthy();
  });
});

describe('ContextFilesTab', () => {
  it('counts the files and shows how often the session read each', async () => {
    fakeIpcFetch({
      ...frameAnswers(),
      scan_context_files: () =>
        ok([
          { file_name: 'CLAUDE.md', file_path: '/repo/CLAUDE.md', relative_path: 'CLAUDE.md', content: '# Rules', size: 1536 },
          { file_name: 'AGENTS.md', file_path: '/repo/sub/AGENTS.md', relative_path: 'sub/AGENTS.md', content: 'x', size: 1023 },
        ]),
    });
    const read = JSON.stringify({ message: { content: [{ type: 'tool_use', name: 'Read', input: { file_path: '/repo/CLAUDE.md' } }] } });
    renderView(<ContextFilesTab session={{ sessionId: 's1', cwd: '/repo' }} fileContent={`${read}\n${read}\n`} />);
    expect((await screen.findByTestId('context-count')).textContent).toBe('2 files found');
    const [claude, agents] = screen.getAllByTestId('context-file');
    expect(within(claude).getByText('Read 2x')).toBeTruthy();
    expect(within(claude).getByText('1.5 KB')).toBeTruthy();
    expect(within(agents).queryByText(/Read \d+x/)).toBeNull();
    expect(within(agents).getByText('1023 B')).toBeTruthy();
    expect(screen.getByText('Context Files Detected')).toBeTruthy();
  });
});

describe('ClaudeFilesTab', () => {
  const claudeFile = (relative: string, type: string) => ({
    file_path: `/repo/.claude/${relative}`,
    relative_path: relative,
    content: '# body',
    size: 10,
    file_type: type,
    metadata: type === 'skill' ? { name: 'helper', description: 'Helps out' } : null,
  });

  it('badges the kinds that are there and none that are not', async () => {
    fakeIpcFetch({
      ...frameAnswers(),
      scan_claude_files: () => ok([claudeFile('commands/go.md', 'command'), claudeFile('skills/a/SKILL.md', 'skill'), claudeFile('skills/b/SKILL.md', 'skill')]),
    });
    renderView(<ClaudeFilesTab project={{ id: 'p', cwd: '/repo' }} />);
    const summary = await screen.findByTestId('claude-summary');
    expect(summary.textContent).toContain('3 files');
    expect(summary.textContent).toContain('1 command');
    expect(summary.textContent).toContain('2 skills');
    expect(summary.textContent).not.toContain('config');
    await userEvent.click(screen.getAllByText('Helps out')[0]);
    expect(screen.getByText('Name')).toBeTruthy();
    expect(screen.getByText('helper')).toBeTruthy();
  });

  it('reads a failed scan as a project without a .claude folder', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeIpcFetch({ ...frameAnswers(), scan_claude_files: () => ({ ok: false, error: 'Failed to read .claude directory' }) });
    renderView(<ClaudeFilesTab project={{ id: 'p', cwd: '/repo' }} />);
    expect(await screen.findByText('No Claude configuration found')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to scan Claude files:', expect.anything());
  });
});
