import { platformOf } from './catalogue';

export type Platform = ReturnType<typeof platformOf>;

/** The key that shows hidden folders in the platform's folder chooser. */
export function hiddenFoldersKey(platform: Platform = platformOf(navigator.platform)): string {
  return platform === 'linux' ? 'Ctrl+H' : 'Cmd+Shift+.';
}
