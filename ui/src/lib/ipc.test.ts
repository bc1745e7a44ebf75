import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, fakeIpcFetch } from '../test/fakeBridge';

// Each test gets a fresh module: the listener registry and the event stream are module state.
async function loadIpc() {
  vi.resetModules();
  return import('./ipc');
}

beforeEach(() => {
  window.history.replaceState(null, '', '/');
  FakeEventSource.install();
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.webkit;
});

describe('browser transport', () => {
  it('sends the command with the token taken from the address, and drops the token from it', async () => {
    window.history.replaceState(null, '', '/sessions?provider=codex#token=abc%2F123');
    const fetchMock = fakeIpcFetch({ load_config_command: () => ({ ok: true, value: { apiKey: null } }) });
    const ipc = await loadIpc();

    ipc.adoptTokenFromUrl();
    const value = await ipc.invoke('load_config_command', { providerId: 'codex' });

    expect(value).toEqual({ apiKey: null });
    expect(window.location.hash).toBe('');
    expect(window.location.pathname + window.location.search).toBe('/sessions?provider=codex');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/ipc');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer abc/123');
    expect(JSON.parse(String(init.body))).toEqual({ cmd: 'load_config_command', args: { providerId: 'codex' } });
  });

  it('keeps the token for a reload of the page without a fragment', async () => {
    window.history.replaceState(null, '', '/#token=kept');
    let ipc = await loadIpc();
    ipc.adoptTokenFromUrl();

    const fetchMock = fakeIpcFetch({ x: () => ({ ok: true, value: 1 }) });
    ipc = await loadIpc();
    ipc.adoptTokenFromUrl();
    await ipc.invoke('x');

    expect((fetchMock.mock.calls[0][1].headers as Record<string, string>).Authorization).toBe('Bearer kept');
  });

  it.each([
    ['a value', { status: 200, body: '{"ok":true,"value":[1,"two"]}' }, { value: [1, 'two'] }],
    ['no value', { status: 200, body: '{"ok":true}' }, { value: null }],
    ['a null value', { status: 200, body: '{"ok":true,"value":null}' }, { value: null }],
    ['a command error', { status: 200, body: '{"ok":false,"error":"Failed to load config: denied"}' }, { error: 'Failed to load config: denied' }],
    ['an error status with an envelope', { status: 500, body: '{"ok":false,"error":"Internal"}' }, { error: 'Internal' }],
    [
      'a refused token',
      { status: 401, body: 'Unauthorized' },
      { error: `This page was opened without its access token. Open the address exactly as Sessalink printed it when it started, with its #token=…:\nSessalink is running at ${window.location.origin}/#token=…` },
    ],
    ['an error status with plain text', { status: 403, body: 'Forbidden\n' }, { error: 'Forbidden' }],
    ['an empty error reply', { status: 502, body: '' }, { error: 'HTTP 502' }],
    ['a reply that is no envelope', { status: 200, body: '[1]' }, { error: 'Malformed reply: [1]' }],
  ])('maps a reply with %s', async (_name, reply, expected) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(reply.body, { status: reply.status })));
    const ipc = await loadIpc();

    const outcome = await ipc.invoke('cmd').then(
      (value) => ({ value }),
      (error: unknown) => {
        expect(error).toBeInstanceOf(ipc.IpcError);
        expect(String(error)).toBe((error as Error).message);
        return { error: (error as Error).message };
      },
    );

    expect(outcome).toEqual(expected);
  });

  it('rejects with the network failure text when the bridge is unreachable', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const ipc = await loadIpc();

    await expect(ipc.invoke('cmd')).rejects.toThrow('Failed to fetch');
  });

  it('delivers pushed events to their listeners until they unlisten, on one stream', async () => {
    window.history.replaceState(null, '', '/#token=t%20k');
    const ipc = await loadIpc();
    ipc.adoptTokenFromUrl();
    const configChanged = vi.fn();
    const sessionUpdated = vi.fn();

    const stopConfig = await ipc.listen('config-changed', configChanged);
    const stopSession = await ipc.listen('session-updated', sessionUpdated);
    const [stream] = FakeEventSource.instances;
    stream.push('session-updated', 'session-1');
    stream.push('config-changed', null);
    stopConfig();
    stream.push('config-changed', null);

    expect(FakeEventSource.instances).toHaveLength(1);
    expect(stream.url).toBe('/events?token=t%20k');
    expect(sessionUpdated).toHaveBeenCalledExactlyOnceWith('session-1');
    expect(configChanged).toHaveBeenCalledOnce();
    expect(stream.closed).toBe(false);

    stopSession();
    stopSession();
    expect(stream.closed).toBe(true);

    await ipc.listen('session-updated', sessionUpdated);
    expect(FakeEventSource.open()).toHaveLength(1);
  });

  it('keeps delivering to other listeners when one throws or one event is malformed', async () => {
    const ipc = await loadIpc();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    await ipc.listen('session-synced', () => {
      throw new Error('view failed');
    });
    await ipc.listen('session-synced', second);
    const [stream] = FakeEventSource.instances;

    stream.onmessage?.(new MessageEvent('message', { data: 'not json' }));
    stream.push('session-synced', 's');

    expect(second).toHaveBeenCalledExactlyOnceWith('s');
  });

  it('tells of a reconnect only when the stream opens again after its first answer', async () => {
    const ipc = await loadIpc();
    const reconnected = vi.fn();
    const stop = ipc.onReconnect(reconnected);
    await ipc.listen('session-updated', () => {});
    const [stream] = FakeEventSource.instances;

    stream.answer();
    expect(reconnected).not.toHaveBeenCalled();
    stream.answer();
    expect(reconnected).toHaveBeenCalledOnce();
    stop();
    stream.answer();
    expect(reconnected).toHaveBeenCalledOnce();
  });

  it('treats two listens of one handler as two subscriptions', async () => {
    const ipc = await loadIpc();
    const handler = vi.fn();
    const first = await ipc.listen('rescan-progress', handler);
    await ipc.listen('rescan-progress', handler);

    first();
    FakeEventSource.instances[0].push('rescan-progress', { current: 1 });

    expect(handler).toHaveBeenCalledOnce();
  });
});

describe('desktop transport', () => {
  function installHandler(postMessage: (message: unknown) => Promise<unknown>) {
    const handler = { postMessage: vi.fn(postMessage) };
    window.webkit = { messageHandlers: { sessalink: handler } };
    return handler;
  }

  it.each([
    ['an envelope object', async () => ({ ok: true, value: { a: 1 } }), { value: { a: 1 } }],
    ['an envelope as JSON text', async () => '{"ok":false,"error":"Unsupported provider: x"}', { error: 'Unsupported provider: x' }],
    ['a value as JSON text', async () => '{"ok":true,"value":{"a":1}}', { value: { a: 1 } }],
    ['a rejected message', async () => Promise.reject(new Error('handler gone')), { error: 'handler gone' }],
    ['a rejected message with a text', async () => Promise.reject('denied'), { error: 'denied' }],
  ])('answers through the message handler with %s', async (_name, reply, expected) => {
    const handler = installHandler(reply);
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    const ipc = await loadIpc();

    const outcome = await ipc.invoke('load_provider_config_command', { providerId: 'codex' }).then(
      (value) => ({ value }),
      (error: Error) => ({ error: error.message }),
    );

    expect(outcome).toEqual(expected);
    expect(handler.postMessage).toHaveBeenCalledWith({ cmd: 'load_provider_config_command', args: { providerId: 'codex' } });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('leaves a reply for a worker to read as its own request to app://, past the message handler', async () => {
    const handler = installHandler(async () => '{"ok":true,"value":"never read"}');
    const fetchMock = fakeIpcFetch({ get_session_content: () => ({ ok: true, value: 'a\nb\n' }) });
    const ipc = await loadIpc();
    const { readTextReply } = await import('./ipcReply');

    const unread = await ipc.invokeUnread('get_session_content', { filePath: '/t.jsonl' }, { background: true, plainText: true });
    const pieces: string[] = [];
    await readTextReply(unread, (piece) => pieces.push(piece));

    expect(pieces.join('')).toBe('a\nb\n');
    expect(handler.postMessage).not.toHaveBeenCalled();
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/ipc');
    expect(new Headers(init.headers).get('Accept')).toBe('text/plain');
    expect(JSON.parse(String(init.body))).toEqual({ cmd: 'get_session_content', args: { filePath: '/t.jsonl' } });
  });

  it('takes events from the global emitter and opens no stream', async () => {
    installHandler(async () => ({ ok: true }));
    const ipc = await loadIpc();
    const handler = vi.fn();

    const unlisten = await ipc.listen('session-updated', handler);
    window.__sessalinkEmit?.('session-updated', '"abc"');
    window.__sessalinkEmit?.('config-changed', 'null');
    unlisten();
    window.__sessalinkEmit?.('session-updated', '"def"');

    expect(handler).toHaveBeenCalledExactlyOnceWith('abc');
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it('keeps the members of replies and events in the order the native side wrote them', async () => {
    installHandler(async () => '{"ok":true,"value":{"serverUrl":"https://s","apiKey":null,"name":"Ann"}}');
    const ipc = await loadIpc();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const progress = vi.fn();
    await ipc.listen('rescan-progress', progress);

    const reply = await ipc.invoke<object>('load_config_command');
    window.__sessalinkEmit?.('rescan-progress', 'not json');
    window.__sessalinkEmit?.('rescan-progress', '{"provider":"codex","phase":"scanning","current":1}');

    expect(Object.keys(reply)).toEqual(['serverUrl', 'apiKey', 'name']);
    expect(progress).toHaveBeenCalledOnce();
    expect(Object.keys(progress.mock.calls[0][0] as object)).toEqual(['provider', 'phase', 'current']);
  });
});
