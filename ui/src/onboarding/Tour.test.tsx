import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../test/fakeBridge';
import { ok, renderView } from '../test/render';
import { Tour } from './Tour';
import { useOnboardingStore } from '../stores/tourStore';

// Stands in for the pages the tour walks through: the anchors each one draws.
function Anchors({ names }: { names: string[] }) {
  return (
    <main>
      {names.map((name) => (
        <div key={name} data-tour={name}>
          {name}
        </div>
      ))}
    </main>
  );
}

const step = () => useOnboardingStore.getState().currentStepIndex;
const persisted = () => JSON.parse(window.localStorage.getItem('sessalink-onboarding-storage') ?? 'null');

beforeEach(() => {
  fakeIpcFetch({ 'plugin:window|set_theme': () => ok() });
  useOnboardingStore.setState({ hasCompletedTour: false, isTourRunning: false, currentStepIndex: 0 });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('walks from the welcome step and is never started again after "Skip Tour"', async () => {
  renderView(
    <>
      <Anchors names={['providers-card']} />
      <Tour />
    </>,
  );
  act(() => useOnboardingStore.getState().startTour());

  expect(await screen.findByRole('dialog', { name: 'Welcome to Sessalink!' })).toBeInTheDocument();
  expect(screen.queryByRole('button', { name: 'Back' })).not.toBeInTheDocument();
  await userEvent.click(screen.getByRole('button', { name: 'Next (Step 1 of 15)' }));
  expect(await screen.findByRole('dialog', { name: 'Active Providers' })).toBeInTheDocument();

  await userEvent.click(screen.getByRole('button', { name: 'Skip Tour' }));

  expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  expect(persisted()).toEqual({ state: { hasCompletedTour: true, isTourRunning: false, currentStepIndex: 0 }, version: 0 });
});

it('opens the provider page on "Next" from step 2 and shows step 3 there 300 ms later; "Back" returns', async () => {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
  useOnboardingStore.setState({ isTourRunning: true, currentStepIndex: 2 });
  renderView(
    <>
      <Anchors names={['claude-code-provider', 'home-directory']} />
      <Tour />
    </>,
  );

  await userEvent.click(await screen.findByRole('button', { name: 'Next (Step 3 of 15)' }));
  expect(screen.getByTestId('location')).toHaveTextContent('/provider/claude-code');
  expect(step()).toBe(2);
  expect(await screen.findByRole('dialog', { name: 'Home Directory' })).toBeInTheDocument();
  expect(screen.getByRole('dialog')).toHaveTextContent('This is typically ~/.claude.');
  // The key the provider page names for this platform.
  expect(screen.getByRole('dialog')).toHaveTextContent('Press Ctrl+H in the folder picker');

  await userEvent.click(screen.getByRole('button', { name: 'Back' }));
  expect(screen.getByTestId('location')).toHaveTextContent(/^\/$/);
  await vi.waitFor(() => expect(step()).toBe(2));
});

it('passes over a step whose target is missing and logs it', async () => {
  useOnboardingStore.setState({ isTourRunning: true, currentStepIndex: 3 });
  renderView(
    <>
      <Anchors names={['file-watching']} />
      <Tour />
    </>,
  );

  expect(await screen.findByRole('dialog', { name: 'File Watching' })).toBeInTheDocument();
  expect(console.warn).toHaveBeenCalledTimes(2);
  expect(console.warn).toHaveBeenCalledWith('Tour target not found, advancing step');
});

it('waits for a page that is still loading its script before looking for the target', async () => {
  let finishLoading = () => {};
  const loaded = new Promise<void>((resolve) => (finishLoading = resolve));
  function SlowPage() {
    const [ready, setReady] = useState(false);
    useEffect(() => void loaded.then(() => setReady(true)), []);
    return ready ? <Anchors names={['home-directory']} /> : <div data-page-loading="" hidden />;
  }
  useOnboardingStore.setState({ isTourRunning: true, currentStepIndex: 3 });
  renderView(
    <>
      <SlowPage />
      <Tour />
    </>,
  );
  await new Promise((resolve) => setTimeout(resolve, 100));
  expect(step()).toBe(3);

  act(() => finishLoading());

  expect(await screen.findByRole('dialog', { name: 'Home Directory' })).toBeInTheDocument();
  expect(console.warn).not.toHaveBeenCalled();
});

it('closes on Escape keeping its step, and finishes on the last step', async () => {
  useOnboardingStore.setState({ isTourRunning: true, currentStepIndex: 14 });
  renderView(<Tour />);

  await screen.findByRole('dialog', { name: "You're All Set!" });
  await userEvent.keyboard('{Escape}');
  expect(useOnboardingStore.getState()).toMatchObject({ isTourRunning: false, currentStepIndex: 14, hasCompletedTour: false });

  act(() => useOnboardingStore.getState().startTour());
  await userEvent.click(await screen.findByRole('button', { name: 'Finish' }));
  expect(useOnboardingStore.getState()).toMatchObject({ isTourRunning: false, currentStepIndex: 0, hasCompletedTour: true });
});

it('stays open on a click at its target, closes on one at the dimmed area, and gives scrolling back 50 ms later', async () => {
  useOnboardingStore.setState({ isTourRunning: true, currentStepIndex: 1 });
  renderView(
    <>
      <Anchors names={['providers-card']} />
      <Tour />
    </>,
  );
  await screen.findByRole('dialog', { name: 'Active Providers' });
  const target = screen.getByText('providers-card').getBoundingClientRect();
  expect(document.body.style.overflow).toBe('hidden');

  fireEvent.click(screen.getByTestId('tour-dimming'), { clientX: target.left, clientY: target.top });
  expect(useOnboardingStore.getState().isTourRunning).toBe(true);

  vi.useFakeTimers();
  try {
    fireEvent.click(screen.getByTestId('tour-dimming'), { clientX: target.left + 500, clientY: target.top + 500 });
    expect(useOnboardingStore.getState().isTourRunning).toBe(false);
    act(() => vi.advanceTimersByTime(99));
    expect(document.body.style.overflow).toBe('hidden');
    act(() => vi.advanceTimersByTime(1));
    expect(document.body.style.overflow).toBe('');
  } finally {
    vi.useRealTimers();
  }
});
