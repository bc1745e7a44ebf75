import { describe, expect, it } from 'vitest';
import { itemKeys } from './viewState';

describe('itemKeys', () => {
  it.each([
    [['a', 'b', 'c'], ['a', 'b', 'c']],
    [['a', 'b', 'a'], ['a', 'b', 'a#1']],
    [['a', 'a', 'a'], ['a', 'a#1', 'a#2']],
    // An id that looks like a generated key does not take another item's key.
    [['a', 'a', 'a#1'], ['a', 'a#1', 'a#1#1']],
    [['a#1', 'a', 'a'], ['a#1', 'a', 'a#2']],
  ])('%j', (ids, keys) => {
    expect(itemKeys(ids)).toEqual(keys);
    expect(new Set(itemKeys(ids)).size).toBe(ids.length);
  });

  it('keeps the keys of the earlier items when the list grows', () => {
    expect(itemKeys(['a', 'b', 'a', 'c', 'a']).slice(0, 3)).toEqual(itemKeys(['a', 'b', 'a']));
  });
});
