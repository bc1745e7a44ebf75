import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeIpcFetch } from '../test/fakeBridge';
import { failed, ok, sentCommands } from '../test/render';

const STORAGE_KEY = 'sessalink-config-storage';

// The store reads local storage when its module loads: each test loads it afresh.
async function loadStore() {
  vi.resetModules();
  return import('./configStore');
}

function credentialBackend(refuse: string[] = []) {
  const saved = new Map<string, string>();
  const fetchMock = fakeIpcFetch({
    'plugin:credentials|get': ({ key }) => ok(saved.get(String(key)) ?? null),
    'plugin:credentials|set': ({ key, value }) => {
      if (refuse.includes(String(key))) return failed('Secret Service is not available: no daemon');
      saved.set(String(key), String(value));
      return ok();
    },
    'plugin:credentials|delete': ({ key }) => {
      saved.delete(String(key));
      return ok();
    },
  });
  return { saved, fetchMock };
}

const stored = () => JSON.parse(window.localStorage.getItem(STORAGE_KEY) ?? 'null');

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('client settings store', () => {
  it('starts with 10 s, 10 min, no preferred vendor and no keys, and writes exactly {state, version}', async () => {
    credentialBackend();
    const { useUiConfigStore, loadAiApiKeys } = await loadStore();
    await loadAiApiKeys();
    const store = useUiConfigStore.getState();

    expect(store.getSystemConfig()).toEqual({ aiProcessingDelayMinutes: 10, coreMetricsDebounceSeconds: 10 });
    expect(store.getSystemConfig().preferredAiProvider ?? 'auto').toBe('auto');
    expect(store.aiApiKeys).toEqual({});

    store.updateSystemConfig({ coreMetricsDebounceSeconds: 25 });
    expect(stored()).toEqual({ state: { systemConfig: { aiProcessingDelayMinutes: 10, coreMetricsDebounceSeconds: 25 } }, version: 0 });
  });

  it('takes a stored systemConfig whole, so a missing delay reads as the default', async () => {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ state: { systemConfig: { aiProcessingDelayMinutes: 30 } }, version: 0 }));
    credentialBackend();
    const { useUiConfigStore, delayOrDefault } = await loadStore();

    const config = useUiConfigStore.getState().getSystemConfig();
    expect(config).toEqual({ aiProcessingDelayMinutes: 30 });
    expect(delayOrDefault(config.coreMetricsDebounceSeconds)).toBe(10);
    expect([undefined, null, 0, 25].map(delayOrDefault)).toEqual([10, 10, 10, 25]);
  });

  it('sets one vendor model and keeps the other', async () => {
    credentialBackend();
    const { useUiConfigStore } = await loadStore();
    const store = useUiConfigStore.getState();

    store.setAiModel('gemini', 'gemini-1.5-pro');
    store.setAiModel('openai', 'gpt-4o');

    expect(store.getAiModel('gemini')).toBe('gemini-1.5-pro');
    expect(stored().state.systemConfig.aiModels).toEqual({ gemini: 'gemini-1.5-pro', openai: 'gpt-4o' });
  });

  it('keeps vendor keys in the credential store and memory, never in local storage', async () => {
    const { saved } = credentialBackend();
    const { useUiConfigStore } = await loadStore();
    const store = useUiConfigStore.getState();

    await store.setAiApiKey('openai', 'sk-open');
    store.updateSystemConfig({ aiProcessingDelayMinutes: 5 });
    expect(saved.get('ai-api-key.openai')).toBe('sk-open');
    expect(useUiConfigStore.getState().getAiApiKey('openai')).toBe('sk-open');
    expect(window.localStorage.getItem(STORAGE_KEY)).not.toContain('sk-open');

    await store.deleteAiApiKey('openai');
    expect(saved.has('ai-api-key.openai')).toBe(false);
    expect(useUiConfigStore.getState().getAiApiKey('openai')).toBeUndefined();
  });

  it('reads the stored keys at start, treats an unreadable one as not set and says so before any save', async () => {
    const { saved } = credentialBackend();
    saved.set('ai-api-key.claude', 'sk-claude');
    fakeIpcFetch({
      'plugin:credentials|get': ({ key }) =>
        key === 'ai-api-key.gemini' ? failed('Secret Service is not available: no daemon') : ok(saved.get(String(key)) ?? null),
    });
    const { useUiConfigStore, loadAiApiKeys } = await loadStore();

    await loadAiApiKeys();

    expect(useUiConfigStore.getState().aiApiKeys).toEqual({ claude: 'sk-claude' });
    expect(useUiConfigStore.getState().credentialStoreError).toContain('Secret Service is not available');
  });

  it('moves legacy local-storage keys one by one, dropping each only once it was stored', async () => {
    window.localStorage.setItem(
      STORAGE_KEY,
      JSON.stringify({ state: { systemConfig: { aiProcessingDelayMinutes: 20 }, aiApiKeys: { claude: 'sk-c', gemini: 'sk-g' } }, version: 0 }),
    );
    const { saved, fetchMock } = credentialBackend(['ai-api-key.gemini']);
    const { useUiConfigStore, loadAiApiKeys } = await loadStore();

    await loadAiApiKeys();

    expect(saved.get('ai-api-key.claude')).toBe('sk-c');
    // The refused key stays for the next start, is usable now, and the user is told.
    expect(stored()).toEqual({ state: { systemConfig: { aiProcessingDelayMinutes: 20 }, aiApiKeys: { gemini: 'sk-g' } }, version: 0 });
    expect(useUiConfigStore.getState().aiApiKeys).toEqual({ claude: 'sk-c', gemini: 'sk-g' });
    expect(useUiConfigStore.getState().credentialStoreError).toContain('Secret Service is not available');
    // A settings change meanwhile does not drop the key that is still waiting.
    useUiConfigStore.getState().updateSystemConfig({ aiProcessingDelayMinutes: 21 });
    expect(stored().state.aiApiKeys).toEqual({ gemini: 'sk-g' });
    expect(sentCommands(fetchMock).filter(({ cmd }) => cmd === 'plugin:credentials|set')).toHaveLength(2);
  });
});
