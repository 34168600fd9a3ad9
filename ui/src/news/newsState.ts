// The news panel's own small state machine, independent of the launcher's.

export type NewsState =
  | { status: 'NEWS_IDLE' }
  | { status: 'NEWS_FETCHING' }
  // `content` is whatever the document's "content" key held; only a string is
  // rendered, anything else gives an empty reading pane.
  | { status: 'NEWS_LOADED'; content: unknown }
  // The error is kept for diagnosis; the panel never shows it.
  | { status: 'NEWS_FAILED'; error: string };

export type NewsEvent =
  | { type: 'FETCH_START' }
  | { type: 'FETCH_SUCCESS'; content: unknown }
  | { type: 'FETCH_FAILED'; error: string };

export const initialNewsState: NewsState = { status: 'NEWS_IDLE' };

/** Pure transition rule: each event applies in every status. */
export function nextNewsState(state: NewsState, event: NewsEvent): NewsState {
  switch (event.type) {
    case 'FETCH_START':
      return { status: 'NEWS_FETCHING' };
    case 'FETCH_SUCCESS':
      return { status: 'NEWS_LOADED', content: event.content };
    case 'FETCH_FAILED':
      return { status: 'NEWS_FAILED', error: event.error };
    default: {
      // Events from a newer page build or a stray caller leave the panel as it is.
      const unknownEvent: never = event;
      void unknownEvent;
      return state;
    }
  }
}
