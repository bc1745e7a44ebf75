// What the user opened in a card (rendered Markdown, a tool's input, a long text) outlives the card:
// the list draws only the cards near the view, and one scrolled away and back is drawn anew.

import { createContext, useCallback, useContext, useState, type ReactNode } from 'react';

export type ViewStore = Map<string, unknown>;

const Store = createContext<ViewStore | undefined>(undefined);
const Scope = createContext('');

/** Keeps the view state of everything below it in `store` (one per list). */
export const ViewStateStore = ({ store, children }: { store: ViewStore; children: ReactNode }) => <Store.Provider value={store}>{children}</Store.Provider>;

/** Names the part of a list below it: a list item, a card of a pair, a block of a card. */
export function ViewStateScope({ name, children }: { name: string; children: ReactNode }) {
  const outer = useContext(Scope);
  return <Scope.Provider value={`${outer}/${name}`}>{children}</Scope.Provider>;
}

/** `useState` whose value is remembered in the surrounding store, when there is one. */
export function useViewState<T>(name: string, initial: T): [T, (value: T) => void] {
  const store = useContext(Store);
  const key = `${useContext(Scope)}:${name}`;
  const [value, setValue] = useState<T>(() => (store?.has(key) ? (store.get(key) as T) : initial));
  const set = useCallback(
    (next: T) => {
      store?.set(key, next);
      setValue(next);
    },
    [store, key],
  );
  return [value, set];
}

/**
 * One key per list position, stable while the list grows: an item's id, or, when an earlier item
 * holds that key already (a file may repeat a uuid; two equal keys would stack their cards), the id
 * with the first free "#n" after it.
 */
export function itemKeys(ids: readonly string[]): string[] {
  const used = new Set<string>();
  return ids.map((id) => {
    let key = id;
    for (let n = 1; used.has(key); n++) key = `${id}#${n}`;
    used.add(key);
    return key;
  });
}
