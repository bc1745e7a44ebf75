// The page's catalogue and the native side's provider descriptions must list the same providers:
// the native list is read from its sources, as the build compiles them.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROVIDERS, watcherCommands } from './catalogue';

const NATIVE = path.resolve(__dirname, '../../../src');

interface NativeProvider {
  id: string;
  title: string;
  commands: string[];
}

/** The id constants of `provider_id` and the ids `provider_ids` lists, in its order. */
function nativeIds(header: string): { constants: Map<string, string>; listed: string[] } {
  const constants = new Map([...header.matchAll(/std::string_view (\w+) = "([^"]+)"/g)].map(([, name, id]) => [name, id]));
  const list = /provider_ids\s*\{([^}]*)\}/.exec(header);
  if (!list) throw new Error('provider_ids not found');
  const listed = [...list[1].matchAll(/provider_id::(\w+)/g)].map(([, name]) => constants.get(name) ?? `unknown constant ${name}`);
  return { constants, listed };
}

/** The id, title and watcher commands a provider's description gives. */
function nativeDescription(source: string, constants: Map<string, string>): NativeProvider {
  const field = (name: string) => new RegExp(`\\.${name} = "([^"]*)"`).exec(source)?.[1];
  const idConstant = /\.id = provider_id::(\w+)/.exec(source)?.[1];
  const id = idConstant === undefined ? undefined : constants.get(idConstant);
  const commands = /\.commands = \{([^}]*)\}/.exec(source)?.[1];
  const title = field('title');
  if (id === undefined || title === undefined || commands === undefined) throw new Error('not a provider description');
  return { id, title, commands: [...commands.matchAll(/"([^"]+)"/g)].map(([, command]) => command) };
}

function nativeProviders(constants: Map<string, string>): NativeProvider[] {
  const folder = path.join(NATIVE, 'providers');
  return readdirSync(folder, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && entry.name !== 'common')
    .map((entry) => nativeDescription(readFileSync(path.join(folder, entry.name, 'provider.cpp'), 'utf8'), constants));
}

describe('the page and the native side', () => {
  it('list the same providers in the same order, under the same names and watcher commands', () => {
    const { constants, listed: ids } = nativeIds(readFileSync(path.join(NATIVE, 'base/provider_ids.h'), 'utf8'));
    expect(PROVIDERS.map(({ id }) => id)).toEqual(ids);
    const described = new Map(nativeProviders(constants).map((provider) => [provider.id, provider]));
    expect([...described.keys()].sort()).toEqual([...ids].sort());
    for (const provider of PROVIDERS) {
      const { start, stop, status } = watcherCommands(provider.id);
      expect(described.get(provider.id)).toEqual({ id: provider.id, title: provider.shortName, commands: [start, stop, status] });
    }
  });
});
