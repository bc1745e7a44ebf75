import { describe, expect, it } from 'vitest';
import { formatProjectDate, projectTypeBadge, repositoryLink } from './projects';

describe('repositoryLink', () => {
  it.each([
    ['git@github.com:o/r.git', 'o/r', 'https://github.com/o/r'],
    ['ssh://git@github.com/o/r.git', 'o/r', 'https://github.com/o/r'],
    ['ssh://git@git.example.org:2222/team/r', 'https://git.example.org/team/r', 'https://git.example.org/team/r'],
    ['https://github.com/owner/repo.git', 'owner/repo', 'https://github.com/owner/repo'],
    ['http://gitlab.example.org/a/b', 'http://gitlab.example.org/a/b', 'http://gitlab.example.org/a/b'],
    ['file:///srv/git/r.git', 'file:///srv/git/r', null],
    ['git://example.org/r.git', 'git://example.org/r', null],
    ['/srv/git/r.git', '/srv/git/r', null],
    ['javascript:alert(1)', 'javascript:alert(1)', null],
  ])('%s shows as %s and opens %s', (remote, label, url) => {
    expect(repositoryLink(remote)).toEqual({ label, url });
  });
});

describe('projectTypeBadge', () => {
  it.each([
    ['nodejs', 'Node.js', 'bg-success'],
    ['go', 'Go', 'bg-primary'],
    ['generic', 'Generic', 'bg-neutral'],
    ['java', 'java', 'bg-neutral'],
  ])('%s reads %s', (type, label, colour) => {
    const badge = projectTypeBadge(type);
    expect(badge.label).toBe(label);
    expect(badge.colour).toContain(colour);
  });
});

it('writes dates as month, day and year', () => {
  expect(formatProjectDate(new Date(2024, 2, 10, 12).getTime())).toBe('Mar 10, 2024');
});
