import { render } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { expect, it, vi } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';
import { ProcessingModeDialog } from '../views/processing/ProcessingModeDialog';
import { SyncErrorModal } from '../views/sessions/SyncErrorModal';

const answer = vi.fn();
const close = vi.fn();

it.each<[string, ReactElement]>([
  ['the confirmation', <ConfirmDialog isOpen title="Remove?" message="m" onConfirm={answer} onCancel={close} />],
  ['the processing mode dialog', <ProcessingModeDialog isOpen sessionCount={2} onSelectMode={answer} onCancel={close} />],
  ['the sync error', <SyncErrorModal sessionId="s1" reason="HTTP 500" onRetry={answer} onClose={close} />],
])('Escape closes %s without answering it', async (_name, dialog) => {
  answer.mockClear();
  close.mockClear();
  render(dialog);

  await userEvent.keyboard('{Escape}');

  expect(close).toHaveBeenCalledTimes(1);
  expect(answer).not.toHaveBeenCalled();
});
