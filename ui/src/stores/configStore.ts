import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { plugin } from '../lib/native';

export type AiVendor = 'claude' | 'gemini' | 'openai';
export type PreferredAiProvider = 'auto' | AiVendor;
export type ModelVendor = 'gemini' | 'openai';

export const AI_VENDORS: readonly AiVendor[] = ['claude', 'gemini', 'openai'];
export const CONFIG_STORAGE_KEY = 'sessalink-config-storage';
export const DEFAULT_DELAY = 10;

export interface SystemConfig {
  aiProcessingDelayMinutes: number;
  coreMetricsDebounceSeconds: number;
  preferredAiProvider?: PreferredAiProvider;
  aiModels?: Partial<Record<ModelVendor, string>>;
}

export const DEFAULT_SYSTEM_CONFIG: SystemConfig = { aiProcessingDelayMinutes: DEFAULT_DELAY, coreMetricsDebounceSeconds: DEFAULT_DELAY };

/** A delay as the background tasks read it: missing, empty or zero means the default. */
export function delayOrDefault(value: number | null | undefined): number {
  return value ? value : DEFAULT_DELAY;
}

/** The name of a vendor's entry in the credential store. */
export function credentialKey(vendor: AiVendor): string {
  return `ai-api-key.${vendor}`;
}

interface UiConfigState {
  aiApiKeys: Partial<Record<AiVendor, string>>;
  systemConfig: SystemConfig;
  /** Set when the credential store refused a key: it is then kept for this run only. */
  credentialStoreError: string | null;
  getAiApiKey: (vendor: AiVendor) => string | undefined;
  setAiApiKey: (vendor: AiVendor, key: string) => Promise<void>;
  deleteAiApiKey: (vendor: AiVendor) => Promise<void>;
  updateSystemConfig: (partial: Partial<SystemConfig>) => void;
  getSystemConfig: () => SystemConfig;
  setPreferredAiProvider: (value: PreferredAiProvider) => void;
  setAiModel: (vendor: ModelVendor, model: string) => void;
  getAiModel: (vendor: ModelVendor) => string | undefined;
}

type StoredConfig = { state?: { systemConfig?: SystemConfig; aiApiKeys?: Partial<Record<AiVendor, string>> }; version?: number };

function readStored(): StoredConfig | null {
  try {
    const text = window.localStorage.getItem(CONFIG_STORAGE_KEY);
    return text ? (JSON.parse(text) as StoredConfig) : null;
  } catch {
    return null;
  }
}

function legacyKeys(): Partial<Record<AiVendor, string>> {
  return readStored()?.state?.aiApiKeys ?? {};
}

// Local storage that cannot be written leaves the change in memory for this page life.
function writeStored(text: string): void {
  try {
    window.localStorage.setItem(CONFIG_STORAGE_KEY, text);
  } catch (error) {
    console.error('Failed to save settings:', error);
  }
}

/**
 * Writes the persisted settings, carrying over the legacy keys that are not yet in the credential
 * store, so that no write of the settings loses a key before it was moved.
 */
const configStorage: StateStorage = {
  getItem: (name) => window.localStorage.getItem(name),
  setItem: (_name, value) => {
    const pending = legacyKeys();
    if (Object.keys(pending).length === 0) return writeStored(value);
    const next = JSON.parse(value) as StoredConfig;
    writeStored(JSON.stringify({ ...next, state: { ...next.state, aiApiKeys: pending } }));
  },
  removeItem: (name) => window.localStorage.removeItem(name),
};

function dropLegacyKey(vendor: AiVendor): void {
  const stored = readStored();
  const keys = stored?.state?.aiApiKeys;
  if (!stored?.state || !keys || !(vendor in keys)) return;
  const rest = { ...keys };
  delete rest[vendor];
  const state = { ...stored.state };
  if (Object.keys(rest).length === 0) delete state.aiApiKeys;
  else state.aiApiKeys = rest;
  writeStored(JSON.stringify({ ...stored, state }));
}

export const useUiConfigStore = create<UiConfigState>()(
  persist(
    (set, get) => {
      const keepKey = (vendor: AiVendor, key: string | undefined) =>
        set((state) => {
          const aiApiKeys = { ...state.aiApiKeys };
          if (key === undefined) delete aiApiKeys[vendor];
          else aiApiKeys[vendor] = key;
          return { aiApiKeys };
        });
      const refused = (error: unknown) => set({ credentialStoreError: String(error) });
      return {
        aiApiKeys: {},
        systemConfig: DEFAULT_SYSTEM_CONFIG,
        credentialStoreError: null,
        getAiApiKey: (vendor) => get().aiApiKeys[vendor],
        setAiApiKey: async (vendor, key) => {
          keepKey(vendor, key);
          await plugin('credentials|set', { key: credentialKey(vendor), value: key }).then(
            () => set({ credentialStoreError: null }),
            refused,
          );
        },
        deleteAiApiKey: async (vendor) => {
          keepKey(vendor, undefined);
          await plugin('credentials|delete', { key: credentialKey(vendor) }).catch(refused);
        },
        updateSystemConfig: (partial) => set((state) => ({ systemConfig: { ...state.systemConfig, ...partial } })),
        getSystemConfig: () => get().systemConfig,
        setPreferredAiProvider: (value) => get().updateSystemConfig({ preferredAiProvider: value }),
        setAiModel: (vendor, model) =>
          get().updateSystemConfig({ aiModels: { ...get().systemConfig.aiModels, [vendor]: model } }),
        getAiModel: (vendor) => get().systemConfig.aiModels?.[vendor],
      };
    },
    {
      name: CONFIG_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => configStorage),
      partialize: (state) => ({ systemConfig: state.systemConfig }),
      // One level deep: a stored systemConfig replaces the default object whole; legacy keys are
      // not taken from here but moved into the credential store by loadAiApiKeys.
      merge: (persisted, current) => {
        const stored = (persisted ?? {}) as StoredConfig['state'];
        return stored?.systemConfig ? { ...current, systemConfig: stored.systemConfig } : current;
      },
    },
  ),
);

async function readCredential(vendor: AiVendor): Promise<string | undefined> {
  try {
    return (await plugin('credentials|get', { key: credentialKey(vendor) })) ?? undefined;
  } catch (error) {
    console.error(`Failed to read the ${vendor} API key:`, error);
    // Said on the Settings page before any save fails: keys will be kept for this run only.
    useUiConfigStore.setState({ credentialStoreError: String(error) });
    return undefined;
  }
}

/**
 * Moves keys left in local storage by earlier versions into the credential store, each removed
 * from local storage only once it was stored, then reads the three keys into memory.
 */
export async function loadAiApiKeys(): Promise<void> {
  for (const [vendor, key] of Object.entries(legacyKeys()) as [AiVendor, string][]) {
    try {
      await plugin('credentials|set', { key: credentialKey(vendor), value: key });
      dropLegacyKey(vendor);
    } catch (error) {
      // Kept in local storage for the next start; usable in memory meanwhile.
      useUiConfigStore.setState({ credentialStoreError: String(error) });
      useUiConfigStore.setState((state) => ({ aiApiKeys: { ...state.aiApiKeys, [vendor]: key } }));
    }
  }
  const found = await Promise.all(AI_VENDORS.map(async (vendor) => [vendor, await readCredential(vendor)] as const));
  useUiConfigStore.setState((state) => {
    const aiApiKeys = { ...state.aiApiKeys };
    for (const [vendor, key] of found) if (key !== undefined) aiApiKeys[vendor] = key;
    return { aiApiKeys };
  });
}
