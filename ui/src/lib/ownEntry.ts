/**
 * The table's entry for a key taken from outside text (a vendor's answer, a file, a log line), or
 * undefined: a plain index would also find what every object inherits, as for "constructor".
 */
export function ownEntry<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}
