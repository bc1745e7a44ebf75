import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { failed, ok } from '../../test/render';
import { fetchGitDiffStats } from './gitDiffStats';

afterEach(() => vi.unstubAllGlobals());

describe('fetchGitDiffStats', () => {
  it.each([
    ['bbb', { additions: 5, deletions: 1 }],
    [null, 'latestCommitHash must be a string'],
  ])('latest commit %s is passed as it is', async (latest, expected) => {
    const calls: Record<string, unknown>[] = [];
    fakeIpcFetch({
      get_session_git_diff: (args) => {
        calls.push(args);
        if (args.latestCommitHash === null) return failed('latestCommitHash must be a string');
        return ok([{ stats: { additions: 2, deletions: 1 } }, { stats: { additions: 3 } }]);
      },
    });
    const stats = fetchGitDiffStats('/repo', 'aaa', latest, false);
    if (typeof expected === 'string') await expect(stats).rejects.toThrow(expected);
    else await expect(stats).resolves.toEqual(expected);
    expect(calls).toEqual([{ cwd: '/repo', firstCommitHash: 'aaa', latestCommitHash: latest, isActive: false }]);
  });
});
