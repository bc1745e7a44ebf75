import { ok } from './render';

export const SIGNED_OUT = { apiKey: null, serverUrl: null, username: null, name: null, avatarUrl: null, tenantId: null, tenantName: null };
export const SIGNED_IN = { ...SIGNED_OUT, apiKey: 'key', username: 'ann', serverUrl: 'https://service.test' };

/** Answers the calls every framed view makes besides its own. */
export const frameAnswers = (config: object = SIGNED_OUT) => ({
  load_config_command: () => ok(config),
  'plugin:window|set_theme': () => ok(),
});
