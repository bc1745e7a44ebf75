import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { ProcessingModeDialog } from './ProcessingModeDialog';

describe('ProcessingModeDialog', () => {
  it.each([
    [0, 'You are about to process 0 sessions. Choose how you want to process them:'],
    [1, 'You are about to process 1 session. Choose how you want to process them:'],
    [2, 'You are about to process 2 sessions. Choose how you want to process them:'],
  ])('count %i', (count, line) => {
    render(<ProcessingModeDialog isOpen sessionCount={count} onSelectMode={() => {}} onCancel={() => {}} />);
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('reports the choice and stays open; a click outside reaches nothing below', async () => {
    const onSelectMode = vi.fn();
    const onCancel = vi.fn();
    const below = vi.fn();
    render(
      <div onClick={below}>
        <ProcessingModeDialog isOpen sessionCount={3} onSelectMode={onSelectMode} onCancel={onCancel} />
      </div>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: /Core Metrics Only/ }));
    await user.click(screen.getByRole('button', { name: /Full Processing \(Core \+ AI\)/ }));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('dialog').parentElement!);
    expect(onSelectMode.mock.calls).toEqual([['core'], ['full']]);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(below).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('shows nothing while closed', () => {
    render(<ProcessingModeDialog isOpen={false} sessionCount={3} onSelectMode={() => {}} onCancel={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
