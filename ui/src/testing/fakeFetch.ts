// A stand-in for the engine's fetch in unit tests: each request waits until the
// test answers it, and an abort rejects it with the signal's reason, as engines do.
import { vi } from 'vitest';

export interface PendingRequest {
  url: string;
  init: RequestInit;
  /** Answers with a status and a body text (read by response.json()). */
  respond(status: number, body: string): void;
  /** Fails the request as a network fault does. */
  fail(error: unknown): void;
  readonly aborted: boolean;
}

export interface FakeFetch {
  requests: PendingRequest[];
  last(): PendingRequest;
}

export function installFakeFetch(): FakeFetch {
  const requests: PendingRequest[] = [];
  const fetchMock = vi.fn((input: RequestInfo | URL, init: RequestInit = {}) => {
    return new Promise<Response>((resolve, reject) => {
      const signal = init.signal ?? undefined;
      const request: PendingRequest = {
        url: String(input),
        init,
        respond: (status, body) => resolve(new Response(status === 204 ? null : body, { status })),
        fail: reject,
        get aborted() {
          return signal?.aborted ?? false;
        },
      };
      requests.push(request);
      signal?.addEventListener('abort', () => reject(signal.reason as unknown), { once: true });
    });
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    requests,
    last: () => {
      const request = requests.at(-1);
      if (!request) throw new Error('no request was made');
      return request;
    },
  };
}
