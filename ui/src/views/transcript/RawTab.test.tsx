import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { line, transcript } from '../../test/canonicalLines';
import { fakeIpcFetch } from '../../test/fakeBridge';
import { ok, renderView, sentCommands } from '../../test/render';
import { RawTab } from './RawTab';
import { useSessionContent, useTranscriptValidation } from './sessionContent';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const FIRST = transcript([line({ uuid: 'u1', at: 0, content: 'hello' }), line({ uuid: 'u2', at: 10, content: 'again' })]);
// The file grew by a line 61 minutes after the last one.
const GROWN = `${FIRST}\n${transcript([line({ uuid: 'u3', at: 10 + 61 * 60, content: 'later' })])}`;

function Page() {
  const content = useSessionContent('s1', 'claude-code', '/data/s1.jsonl', { validate: true });
  const validation = useTranscriptValidation(content, '/data/s1.jsonl', 'claude-code', 's1');
  return <RawTab validation={validation} raw={content.raw} loading={content.loading} error={content.error} />;
}

describe('RawTab', () => {
  it('draws the text read once line for line, validates it, and reads the file again only to re-validate', async () => {
    // The page lays the view out 800 pixels high; the test's document lays out nothing.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
    let file = FIRST;
    const fetchMock = fakeIpcFetch({ get_session_content: () => ok(file) });
    renderView(<Page />);

    expect(await screen.findByText('Valid')).toBeInTheDocument();
    expect(screen.getAllByTestId('raw-line').map((row) => row.textContent)).toEqual(FIRST.split('\n'));
    const reads = () => sentCommands(fetchMock).filter(({ cmd }) => cmd === 'get_session_content');
    expect(reads()).toHaveLength(1);

    file = GROWN;
    await userEvent.click(screen.getByRole('button', { name: /Re-validate/ }));

    expect(await screen.findByText('1 Warning')).toBeInTheDocument();
    expect(screen.getByText(/LARGE_TIME_GAP/)).toHaveTextContent('Line 3');
    expect(reads()).toHaveLength(2);
  });
});
