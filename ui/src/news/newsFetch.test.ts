import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newsFetchDue, newsUrl, startNewsFetch, NEWS_TIMEOUT_MS } from './newsFetch';
import type { NewsEvent } from './newsState';

function jsonResponse(body: string, status = 200): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

// A fetch that never answers until its signal fires, as a stalled server would.
function stalledFetch(_url: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  return new Promise((_resolve, reject) => {
    init?.signal?.addEventListener('abort', () => reject(init.signal?.reason));
  });
}

describe('news fetch', () => {
  let events: NewsEvent[];
  const send = (event: NewsEvent) => events.push(event);

  beforeEach(() => {
    events = [];
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('asks the file server once, bypassing the HTTP cache, without credentials', async () => {
    const fetchMock = vi.fn(async () => jsonResponse('{"content":"# Olá"}'));
    vi.stubGlobal('fetch', fetchMock);
    await startNewsFetch(send);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(newsUrl());
    expect(url.endsWith('/lunvar_launcher/news.json')).toBe(true);
    expect(init).toMatchObject({ method: 'GET', cache: 'no-store', credentials: 'omit' });
    expect(init.headers).toBeUndefined();
    expect(events).toEqual([{ type: 'FETCH_START' }, { type: 'FETCH_SUCCESS', content: '# Olá' }]);
  });

  it('sends FETCH_START before the request answers', () => {
    vi.stubGlobal('fetch', stalledFetch);
    void startNewsFetch(send);
    expect(events).toEqual([{ type: 'FETCH_START' }]);
  });

  it.each([
    ['a 404', () => jsonResponse('not here', 404), { type: 'FETCH_FAILED', error: 'HTTP 404' }],
    ['a 304 outside 2xx', () => new Response(null, { status: 304 }), { type: 'FETCH_FAILED', error: 'HTTP 304' }],
    ['JSON null', () => jsonResponse('null'), { type: 'FETCH_FAILED' }],
    ['an array', () => jsonResponse('[1,2]'), { type: 'FETCH_SUCCESS', content: undefined }],
    ['content 0', () => jsonResponse('{"content":0}'), { type: 'FETCH_SUCCESS', content: 0 }],
    ['an object without content', () => jsonResponse('{"title":"x"}'), { type: 'FETCH_SUCCESS', content: undefined }],
    ['extra keys', () => jsonResponse('{"content":"a","date":"2026"}'), { type: 'FETCH_SUCCESS', content: 'a' }],
  ])('reports %s', async (_name, answer, expected) => {
    vi.stubGlobal('fetch', vi.fn(async () => answer()));
    await startNewsFetch(send);
    expect(events).toHaveLength(2);
    expect(events[1]).toMatchObject(expected);
    if (expected.type === 'FETCH_FAILED' && !('error' in expected)) {
      expect((events[1] as { error: string }).error).not.toBe('');
    }
  });

  it('reports a body that is not JSON with the parser message', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse('<html>')));
    await startNewsFetch(send);
    expect(events[1]).toMatchObject({ type: 'FETCH_FAILED' });
    expect((events[1] as { error: string }).error).toMatch(/JSON/);
  });

  it('reports a network failure with its message', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await startNewsFetch(send);
    expect(events[1]).toEqual({ type: 'FETCH_FAILED', error: 'Failed to fetch' });
  });

  it('uses the text form of a failure without a message', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject('recusado')));
    await startNewsFetch(send);
    expect(events[1]).toEqual({ type: 'FETCH_FAILED', error: 'recusado' });
  });

  it('gives up when no answer comes within the bound', async () => {
    vi.stubGlobal('fetch', stalledFetch);
    const done = startNewsFetch(send);
    await vi.advanceTimersByTimeAsync(NEWS_TIMEOUT_MS - 1);
    expect(events).toEqual([{ type: 'FETCH_START' }]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(events[1]).toEqual({ type: 'FETCH_FAILED', error: 'signal timed out' });
  });

  it('holds the bound over the body as well as the headers', async () => {
    const slowBody = new Response(
      new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"content":'));
          // The rest never arrives.
        },
      }),
      { status: 200 },
    );
    vi.stubGlobal('fetch', vi.fn(async () => slowBody));
    const done = startNewsFetch(send);
    await vi.advanceTimersByTimeAsync(NEWS_TIMEOUT_MS);
    await done;
    expect(events[1]).toEqual({ type: 'FETCH_FAILED', error: 'signal timed out' });
  });

  it('leaves no timer behind after a quick answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => jsonResponse('{"content":""}')));
    await startNewsFetch(send);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('when the news fetch is due', () => {
  it.each([
    ['INITIALIZING', 'NEWS_IDLE', false],
    ['CHECKING_LAUNCHER', 'NEWS_IDLE', false],
    ['CHECKING_GAME', 'NEWS_IDLE', true],
    ['UPDATING_LAUNCHER', 'NEWS_IDLE', true],
    ['CHECKING_GAME', 'NEWS_FETCHING', false],
    ['FATAL_ERROR', 'NEWS_FAILED', false],
    ['CHECKING_GAME', 'NEWS_LOADED', false],
  ] as const)('%s with %s: %s', (status, news, due) => {
    const state =
      news === 'NEWS_LOADED'
        ? { status: news, content: '' }
        : news === 'NEWS_FAILED'
          ? { status: news, error: 'HTTP 404' }
          : { status: news };
    expect(newsFetchDue(status, state)).toBe(due);
  });
});
