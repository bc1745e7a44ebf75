import { render, screen } from '@testing-library/react';
import { useState } from 'react';
import { longestIncreasingRun, ReorderedList } from './ReorderedList';

describe('longestIncreasingRun', () => {
  it.each([
    { sequence: [], run: [] },
    { sequence: [0, 1, 2], run: [0, 1, 2] },
    { sequence: [4, 0, 1, 2, 3], run: [1, 2, 3, 4] },
    { sequence: [1, 2, 3, 4, 0], run: [0, 1, 2, 3] },
    { sequence: [-1, 0, -1, 1, -1], run: [1, 3] },
    { sequence: [-1, -1], run: [] },
    { sequence: [3, 1, 2, 0, 4], run: [1, 2, 4] },
  ])('$sequence → $run', ({ sequence, run }) => {
    expect(longestIncreasingRun(sequence)).toEqual(run);
  });

  it('finds a run as long as the longest for a shuffled order', () => {
    const sequence = [7, 2, 9, 4, 0, 5, 8, 1, 6, 3];
    const run = longestIncreasingRun(sequence);
    expect(run.map((at) => sequence[at])).toEqual([...run.map((at) => sequence[at])].sort((a, b) => a - b));
    expect(run).toHaveLength(4); // 2, 4, 5, 8 (or 2, 4, 5, 6)
  });
});

// A card with state of its own, to see that an item keeps it when the list moves it.
function Counter({ name }: { name: string }) {
  const [clicks, setClicks] = useState(0);
  return (
    <button type="button" onClick={() => setClicks(clicks + 1)}>
      {name} {clicks}
    </button>
  );
}

const list = (names: string[]) => <ReorderedList data-testid="list" items={names.map((name) => ({ key: name, content: <Counter name={name} /> }))} />;
const shown = () => Array.from(screen.getByTestId('list').children, (slot) => slot.textContent);

describe('ReorderedList', () => {
  it('moves only the item that left the order, and keeps every item its element and state', () => {
    const { rerender } = render(list(['a', 'b', 'c', 'd', 'e']));
    screen.getByText('e 0').click();
    const slots = Array.from(screen.getByTestId('list').children);
    const moves = vi.spyOn(screen.getByTestId('list'), 'insertBefore');

    rerender(list(['e', 'a', 'b', 'c', 'd']));

    expect(shown()).toEqual(['e 1', 'a 0', 'b 0', 'c 0', 'd 0']);
    expect(moves).toHaveBeenCalledTimes(1);
    expect(new Set(screen.getByTestId('list').children)).toEqual(new Set(slots));
  });

  it('takes in new items and lets go of those no longer listed', () => {
    const { rerender } = render(list(['a', 'b', 'c']));
    rerender(list(['d', 'c', 'a']));
    expect(shown()).toEqual(['d 0', 'c 0', 'a 0']);
    rerender(list([]));
    expect(shown()).toEqual([]);
  });
});
