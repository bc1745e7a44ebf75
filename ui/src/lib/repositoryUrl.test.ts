import { expect, it } from 'vitest';
import { repositoryLabel, repositoryWebUrl } from './repositoryUrl';

it.each([
  ['git@github.com:o/r.git', 'https://github.com/o/r'],
  ['github.com:o/r', 'https://github.com/o/r'],
  ['ssh://git@gitlab.example.com:2222/group/r.git', 'https://gitlab.example.com/group/r'],
  ['https://github.com/o/r', 'https://github.com/o/r'],
  ['http://www.example.com/r', 'http://www.example.com/r'],
  ['file:///home/u/repo', null],
  ['javascript:alert(1)', null],
  ['git://example.com/r.git', null],
  ['C:\\repos\\r', null],
  ['/home/u/repo', null],
  ['', null],
  [null, null],
])('%s opens as %s', (remote, url) => expect(repositoryWebUrl(remote)).toBe(url));

it('writes an address without its scheme and www.', () => {
  expect(repositoryLabel('https://www.github.com/o/r')).toBe('github.com/o/r');
});
