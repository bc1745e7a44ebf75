import { describe, expect, it } from 'vitest';
import { isMarkdownLike, renderMarkdown, truncateLines } from './markdown';

describe('renderMarkdown', () => {
  it('renders inert HTML from hostile Markdown', async () => {
    const html = await renderMarkdown(
      [
        '<img src=x onerror="window.pwned=1">',
        '[x](javascript:alert(1)) [ok](https://example.org) [mail](mailto:a@b.c)',
        '<div style="position:fixed;inset:0" id="app" data-x="1">cover</div>',
        '<script>window.pwned=1</script>',
        '<img src="data:image/png;base64,AAAA" alt="inline">',
      ].join('\n\n'),
    );
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.querySelector('script, [onerror], [style], [id], [data-x]')).toBeNull();
    expect([...doc.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([null, 'https://example.org', 'mailto:a@b.c']);
    expect([...doc.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([null, 'data:image/png;base64,AAAA']);
    expect(doc.body.textContent).toContain('cover');
  });

  it('highlights fenced code by its language and escapes unknown ones', async () => {
    const html = await renderMarkdown('```python\ndef f(): pass\n```\n\n```weird\n<b>x</b>\n```\n\n```\nplain\n```');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const pres = [...doc.querySelectorAll('pre')];
    expect(pres.map((pre) => pre.className)).toEqual(['language-python', 'language-weird', 'language-plaintext']);
    expect(pres[0].querySelector('.hljs-keyword')?.textContent).toBe('def');
    expect(pres[1].querySelector('b')).toBeNull();
    expect(pres[1].textContent).toBe('<b>x</b>');
  });

  it('keeps single line breaks', async () => {
    expect(await renderMarkdown('one\ntwo')).toContain('<br>');
  });
});

describe('isMarkdownLike', () => {
  it.each([
    ['has **bold** text', true],
    ['## Heading here', true],
    ['  - list item one', true],
    ['see [docs](https://x)', true],
    ['**b**', false],
    ['**bold**x', false],
    ['a **bold** x', true],
    ['plain output of a command', false],
    ['{"json": [1, 2, 3]}', false],
  ])('%s', (text, expected) => expect(isMarkdownLike(text)).toBe(expected));
});

describe('truncateLines', () => {
  it('cuts after 500 lines until expanded', () => {
    const text = Array.from({ length: 503 }, (_, i) => `l${i}`).join('\n');
    expect(truncateLines(text, false).hiddenLines).toBe(3);
    expect(truncateLines(text, false).shown.split('\n')).toHaveLength(500);
    expect(truncateLines(text, true).shown).toBe(text);
  });
});
