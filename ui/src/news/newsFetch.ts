// Fetches news.json once per page life and reports the outcome as news events.
import { boundTo } from '../boundTo';
import { documentUrl } from '../config';
import type { NewsEvent, NewsState } from './newsState';

/** The whole request, body included, must finish within this bound. */
export const NEWS_TIMEOUT_MS = 10_000;

/** The news document's address on the file server. */
export function newsUrl(): string {
  return documentUrl('news.json');
}

/**
 * True when the news fetch is due: the launcher has left its own update check
 * for the first time and the panel has not fetched yet. The launcher never
 * returns to those two statuses and the panel never returns to NEWS_IDLE, so
 * this holds at most once per page life.
 */
export function newsFetchDue(launcherStatus: string, news: NewsState): boolean {
  return (
    news.status === 'NEWS_IDLE' &&
    launcherStatus !== 'INITIALIZING' &&
    launcherStatus !== 'CHECKING_LAUNCHER'
  );
}

function failureText(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return String(failure);
}


/**
 * Runs the news fetch: FETCH_START at once (synchronously), then FETCH_SUCCESS
 * or FETCH_FAILED. The fetch has no currency flag: it lasts as long as the page.
 * The returned promise settles when the outcome has been sent and never rejects.
 */
export async function startNewsFetch(
  send: (event: NewsEvent) => void,
  url: string = newsUrl(),
): Promise<void> {
  const cancel = new AbortController();
  // Same reason text as the engine's own AbortSignal.timeout; recorded, never shown.
  const timer = setTimeout(
    () => cancel.abort(new DOMException('signal timed out', 'TimeoutError')),
    NEWS_TIMEOUT_MS,
  );
  const onPageHide = () => cancel.abort(new DOMException('page went away', 'AbortError'));
  window.addEventListener('pagehide', onPageHide);

  send({ type: 'FETCH_START' });
  try {
    const response = await boundTo(
      fetch(url, {
        method: 'GET',
        cache: 'no-store',
        credentials: 'omit',
        redirect: 'follow',
        signal: cancel.signal,
      }),
      cancel.signal,
    );
    if (response.status < 200 || response.status > 299) {
      throw new Error(`HTTP ${response.status}`);
    }
    const document: unknown = await boundTo(response.json() as Promise<unknown>, cancel.signal);
    if (document === null) {
      // Reading a key of null fails in the engine too; the panel shows its notice.
      throw new TypeError("Cannot read properties of null (reading 'content')");
    }
    // Any other JSON value reads like an object: a number, array or object
    // without a string "content" yields an empty reading pane, not a failure.
    const content: unknown = (document as { content?: unknown }).content;
    send({ type: 'FETCH_SUCCESS', content });
  } catch (failure: unknown) {
    send({ type: 'FETCH_FAILED', error: failureText(failure) });
  } finally {
    clearTimeout(timer);
    window.removeEventListener('pagehide', onPageHide);
  }
}
