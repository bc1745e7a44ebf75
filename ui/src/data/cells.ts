// Cell values of the database's rows as the views show them.

export const text = (value: unknown) => (value === null || value === undefined ? null : String(value));
export const number = (value: unknown) => (value === null || value === undefined ? null : Number(value));
/** Epoch milliseconds as RFC 3339 UTC text. */
export const time = (value: unknown) => (value === null || value === undefined || value === '' ? null : new Date(Number(value)).toISOString());
export const timeOrNow = (value: unknown) => time(value) ?? new Date().toISOString();
