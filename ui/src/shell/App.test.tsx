import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeIpcFetch } from '../test/fakeBridge';
import { App } from './App';

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  FakeEventSource.install();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

it('waits for the first command, then shows its answer in the main view', async () => {
  const config = deferred<{ ok: true; value: unknown }>();
  fakeIpcFetch({ load_config_command: () => config.promise });

  render(<App />);

  expect(screen.getByRole('status')).toHaveTextContent('Connecting...');
  expect(screen.queryByRole('banner')).not.toBeInTheDocument();

  await act(async () => config.resolve({ ok: true, value: { username: 'ada', serverUrl: null } }));

  expect(screen.queryByRole('status')).not.toBeInTheDocument();
  expect(screen.getByRole('banner')).toHaveTextContent('Sessalink');
  expect(screen.getByTestId('config-answer')).toHaveTextContent('"username": "ada"');
});

it('shows a failing first command as its error text and lets the user read again', async () => {
  let calls = 0;
  fakeIpcFetch({
    load_config_command: () =>
      ++calls === 1 ? { ok: false, error: 'Failed to load config: permission denied' } : { ok: true, value: { name: 'Ada' } },
  });

  render(<App />);

  const answer = await screen.findByTestId('config-answer');
  expect(answer).toHaveTextContent('Failed to load config: permission denied');
  expect(answer).toHaveAttribute('data-kind', 'error');

  await userEvent.click(screen.getByRole('button', { name: 'Read again' }));

  expect(await screen.findByText(/"name": "Ada"/)).toBeInTheDocument();
});

it('lists pushed events and stops listening when the view goes away', async () => {
  fakeIpcFetch({ load_config_command: () => ({ ok: true, value: null }) });

  const { unmount } = render(<App />);
  await screen.findByTestId('config-answer');
  const [stream] = FakeEventSource.instances;

  act(() => {
    stream.push('config-changed', null);
    stream.push('session-updated', 'session-7');
    stream.push('project-updated', 'not listened to');
  });

  const items = screen.getAllByRole('listitem').map((item) => item.textContent);
  expect(items).toEqual(['config-changed null', 'session-updated "session-7"']);

  unmount();
  await act(async () => {});
  expect(stream.closed).toBe(true);
});

it('leaves an unmatched path with the layout and an empty main area', async () => {
  window.history.replaceState(null, '', '/no-such-view');
  fakeIpcFetch({ load_config_command: () => ({ ok: true, value: null }) });

  render(<App />);

  expect(await screen.findByRole('banner')).toBeInTheDocument();
  expect(screen.getByRole('main')).toHaveTextContent(/^$/);
  expect(screen.queryByTestId('config-answer')).not.toBeInTheDocument();
});
