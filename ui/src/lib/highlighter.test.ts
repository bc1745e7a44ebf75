import { expect, it } from 'vitest';
import { loadHighlighter, treeHtml } from './highlighter';

it('loads grammars by the names the views use, aliases included, and writes their trees as escaped HTML', async () => {
  const highlighter = await loadHighlighter(['html', 'toml', 'tsx', 'no-such-language']);
  expect(['xml', 'html', 'ini', 'toml', 'typescript', 'tsx'].filter((name) => !highlighter?.registered(name))).toEqual([]);
  expect(highlighter?.registered('no-such-language')).toBe(false);
  const html = treeHtml(highlighter!.highlight('html', '<b title="x & y">hi</b>'));
  expect(html).toContain('<span class="hljs-name">b</span>');
  expect(html).toContain('&quot;x &amp; y&quot;');
  expect(html.replace(/<\/?span[^>]*>/g, '')).toBe('&lt;b title=&quot;x &amp; y&quot;&gt;hi&lt;/b&gt;');
});
