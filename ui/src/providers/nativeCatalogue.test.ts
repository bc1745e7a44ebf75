// The page's catalogue and the native side's provider descriptions must list the same providers:
// the native list is read from its sources, as the build compiles them.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { PROVIDERS, watcherCommands } from './catalogue';

const NATIVE = path.resolve(__dirname, '../../../src');

interface NativeProvider {
  id: string;
  title: string;
  commands: string[];
}

interface ListedProvider {
  folder: string;
  id: string;
}

/** The lines of `providers.list`, in its order: each provider's folder and id. */
function listedProviders(list: string): ListedProvider[] {
  return list
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter((line) => line !== '')
    .map((line) => {
      const [folder, id] = line.split(/\s+/);
      return { folder, id };
    });
}

/** The constants of `provider_id` the build makes of the listed ids. */
function idConstants(listed: ListedProvider[]): Map<string, string> {
  return new Map(listed.map(({ id }) => [id.replaceAll('-', '_'), id]));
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

function nativeProviders(listed: ListedProvider[]): NativeProvider[] {
  const constants = idConstants(listed);
  return listed.map(({ folder }) =>
    nativeDescription(readFileSync(path.join(NATIVE, 'providers', folder, 'provider.cpp'), 'utf8'), constants),
  );
}

describe('the page and the native side', () => {
  it('list the same providers in the same order, under the same names and watcher commands', () => {
    const listed = listedProviders(readFileSync(path.join(NATIVE, 'providers/providers.list'), 'utf8'));
    const ids = listed.map(({ id }) => id);
    expect(PROVIDERS.map(({ id }) => id)).toEqual(ids);
    const described = new Map(nativeProviders(listed).map((provider) => [provider.id, provider]));
    expect([...described.keys()].sort()).toEqual([...ids].sort());
    for (const provider of PROVIDERS) {
      const { start, stop, status } = watcherCommands(provider.id);
      expect(described.get(provider.id)).toEqual({ id: provider.id, title: provider.shortName, commands: [start, stop, status] });
    }
  });
});
