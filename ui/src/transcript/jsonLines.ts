// Small readers shared by the parser, the validator and the metric processors.

export type JsonObject = Record<string, unknown>;

export function isRecord(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Whether a line is nothing but white space. */
export const isBlank = (line: string) => line.trim() === '';

/** The lines of a text that are not blank after trimming, in order. */
export function nonBlankLines(text: string): string[] {
  return text.split('\n').filter((line) => !isBlank(line));
}

/** The line's JSON value, or undefined when it is not JSON. */
export function parseJsonLine(line: string): unknown {
  try {
    return JSON.parse(line) as unknown;
  } catch {
    return undefined;
  }
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;
const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const MINUTE_MS = 60_000;
// Date.UTC reads the years 0 to 99 as 1900 to 1999; 400 years later the calendar repeats exactly.
const FOUR_CENTURIES_MS = 12_622_780_800_000;

const isLeapYear = (year: number) => (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;

/**
 * An RFC 3339 date-time as an instant; undefined when the value is no such text. Fractions finer
 * than a millisecond are cut off. Built from the fields rather than by the Date parser: every line
 * of a transcript is timed, and the parser was the slowest part of reading one.
 */
export function parseInstant(value: unknown): Date | undefined {
  if (typeof value !== 'string') return undefined;
  const parts = RFC3339.exec(value);
  if (!parts) return undefined;
  const year = Number(parts[1]);
  const month = Number(parts[2]);
  const day = Number(parts[3]);
  const hour = Number(parts[4]);
  const minute = Number(parts[5]);
  const second = Number(parts[6]);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return undefined;
  if (day > (month === 2 && isLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1])) return undefined;
  let offsetMs = 0;
  if (parts[8] !== undefined) {
    const offsetHours = Number(parts[9]);
    const offsetMinutes = Number(parts[10]);
    if (offsetHours > 23 || offsetMinutes > 59) return undefined;
    offsetMs = (parts[8] === '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * MINUTE_MS;
  }
  const millis = parts[7] === undefined ? 0 : Math.floor(Number(`0.${parts[7]}`) * 1000);
  const early = year < 100;
  const utc = Date.UTC(early ? year + 400 : year, month - 1, day, hour, minute, second, millis) - (early ? FOUR_CENTURIES_MS : 0);
  return new Date(utc - offsetMs);
}
