import { useEffect, useMemo, useState } from 'react';
import { useTheme } from '../../theme/theme';
import { loadHighlighter, type Highlighter } from '../../lib/highlighter';
import { highlightLines } from './highlighter';
import './code.css';

/** File text with highlighting and line numbers; a plain block until the highlighter is there. */
export function CodeBlock({ code, language }: { code: string; language: 'markdown' | 'json' }) {
  const { theme } = useTheme();
  const [highlighter, setHighlighter] = useState<Highlighter | undefined>();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    void loadHighlighter([language]).then((loaded) => {
      if (!live) return;
      setHighlighter(() => loaded);
      setReady(loaded !== undefined);
    });
    return () => void (live = false);
  }, [language]);
  const lines = useMemo(() => (ready ? highlightLines(highlighter, code, language) : []), [ready, highlighter, code, language]);
  const style = theme.includes('dark') ? 'code-dark' : 'code-light';
  if (!ready)
    return <pre className={`${style} overflow-x-auto rounded p-3 font-mono text-xs whitespace-pre`}>{code}</pre>;
  return (
    <pre className={`${style} overflow-x-auto rounded p-3 font-mono text-xs`} data-testid="highlighted-code">
      {lines.map((spans, index) => (
        <div key={index} className="flex">
          <span className="line-number mr-3 w-8 shrink-0 text-right select-none">{index + 1}</span>
          <code className="whitespace-pre">
            {spans.map((span, at) => (
              <span key={at} className={span.classes}>
                {span.text}
              </span>
            ))}
          </code>
        </div>
      ))}
    </pre>
  );
}
