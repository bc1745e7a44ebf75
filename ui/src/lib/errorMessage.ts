/** A failure's message for logs and stored results; "Unknown error" when it carries none. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message || 'Unknown error';
  return typeof error === 'string' && error !== '' ? error : 'Unknown error';
}
