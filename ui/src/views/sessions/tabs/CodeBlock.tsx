import { useEffect, useMemo, useState } from 'react';
import type { Refractor } from 'refractor/lib/core';
import { useTheme } from '../../../theme/theme';
import { highlightLines, loadHighlighter } from './highlighter';
import './code.css';

/** File text with highlighting and line numbers; a plain block until the highlighter is there. */
export function CodeBlock({ code, language }: { code: string; language: 'markdown' | 'json' }) {
  const { theme } = useTheme();
  const [refractor, setRefractor] = useState<Refractor | undefined>();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    void loadHighlighter().then((loaded) => {
      if (!live) return;
      setRefractor(() => loaded);
      setReady(loaded !== undefined);
    });
    return () => void (live = false);
  }, []);
  const lines = useMemo(() => (ready ? highlightLines(refractor, code, language) : []), [ready, refractor, code, language]);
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
