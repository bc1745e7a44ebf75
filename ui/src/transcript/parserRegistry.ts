// Maps provider ids and their short aliases (their watchers' names) to session parsers. Every
// provider's converter writes the same canonical lines, so one parser serves them all.

import { PROVIDERS } from '../providers/providerEntries';
import { CanonicalSessionParser, type BaseSessionParser } from './canonicalParser';
import type { ParsedMessage } from './parsedSession';

export type SessionParser = BaseSessionParser & { canParse(content: string): boolean };

const CANONICAL_ALIASES = [...new Set(PROVIDERS.flatMap(({ id, watcher }) => [id, watcher.name]))];

export class SessionParserRegistry {
  private readonly parsers = new Map<string, SessionParser>();

  constructor() {
    const canonical = new CanonicalSessionParser();
    this.register(canonical);
    for (const alias of CANONICAL_ALIASES) this.parsers.set(alias, canonical);
  }

  register(parser: SessionParser): void {
    this.parsers.set(parser.name, parser);
    if (parser.providerName !== parser.name) this.parsers.set(parser.providerName, parser);
  }

  /** Exact key first, else the first key (in entry order) that contains the name or is contained in it. */
  getParser(name: string): SessionParser | undefined {
    const wanted = name.toLowerCase().trim();
    const exact = this.parsers.get(wanted);
    if (exact) return exact;
    for (const [key, parser] of this.parsers) {
      if (key.includes(wanted) || wanted.includes(key)) return parser;
    }
    return undefined;
  }

  detectParser(content: string): SessionParser | undefined {
    return [...new Set(this.parsers.values())].find((parser) => parser.canParse(content));
  }

  getRegisteredProviders(): string[] {
    return [...new Set([...this.parsers.values()].map((parser) => parser.providerName))];
  }

  hasParser(name: string): boolean {
    return this.getParser(name) !== undefined;
  }
}

export const sessionParserRegistry = new SessionParserRegistry();

/** The messages of a transcript, read by its provider's parser. */
export function parseMessages(provider: string, text: string): ParsedMessage[] {
  const parser = sessionParserRegistry.getParser(provider);
  if (!parser) throw new Error(`No parser found for provider: ${provider}`);
  return parser.parseSession(text).messages;
}
