import { useCallback, useState } from 'react';

/** Which cards of a tab are open, by key, with "Expand All" and "Collapse All". */
export function useExpandedSet() {
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const toggle = useCallback(
    (key: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
    [],
  );
  const expandAll = useCallback((keys: string[]) => setExpanded(new Set(keys)), []);
  const collapseAll = useCallback(() => setExpanded(new Set()), []);
  return { expanded, toggle, expandAll, collapseAll };
}
