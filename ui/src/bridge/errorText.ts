// The text of a failure as the launcher shows it after its fixed prefix.

/**
 * A host call fails with its CommandError string, which is shown unchanged; a failure
 * that arises in the page (HTTP status, time-out, network, parse) is shown as its kind,
 * a colon, a blank and its message, as the web engine names them.
 */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error || isNamedFailure(error)) return `${error.name}: ${error.message}`;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// DOMException is an Error in browsers, but not in every test environment.
function isNamedFailure(value: unknown): value is { name: string; message: string } {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { name?: unknown }).name === 'string' &&
    typeof (value as { message?: unknown }).message === 'string'
  );
}
