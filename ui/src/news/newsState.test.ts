import { describe, expect, it } from 'vitest';
import { nextNewsState, type NewsEvent, type NewsState } from './newsState';

const states: NewsState[] = [
  { status: 'NEWS_IDLE' },
  { status: 'NEWS_FETCHING' },
  { status: 'NEWS_LOADED', content: '# old' },
  { status: 'NEWS_FAILED', error: 'HTTP 500' },
];

describe('news state machine', () => {
  it.each(states)('applies every event from $status', (state) => {
    expect(nextNewsState(state, { type: 'FETCH_START' })).toEqual({ status: 'NEWS_FETCHING' });
    expect(nextNewsState(state, { type: 'FETCH_SUCCESS', content: 'texto' })).toEqual({
      status: 'NEWS_LOADED',
      content: 'texto',
    });
    expect(nextNewsState(state, { type: 'FETCH_FAILED', error: 'HTTP 404' })).toEqual({
      status: 'NEWS_FAILED',
      error: 'HTTP 404',
    });
  });

  it('keeps a non-string content as it came, for the panel to leave empty', () => {
    expect(nextNewsState(states[1], { type: 'FETCH_SUCCESS', content: 0 })).toEqual({
      status: 'NEWS_LOADED',
      content: 0,
    });
  });

  it('returns the same state for an unknown event', () => {
    const stray = { type: 'REFRESH' } as unknown as NewsEvent;
    expect(nextNewsState(states[2], stray)).toBe(states[2]);
  });
});
