// A scripted stand-in for window.__lunvar in unit tests: records every call, answers
// from per-name handlers, and delivers host events to the registered listeners.
import type { HostEvent, LunvarHost, Unlisten } from '../bridge/host';

export type CallHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

/** A promise with its resolve and reject exposed, for answers that a test releases itself. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class FakeHost implements LunvarHost {
  readonly calls: RecordedCall[] = [];
  /** Every listen and unlisten, in order, as "listen:NAME" / "unlisten:NAME". */
  readonly registrations: string[] = [];
  private readonly handlers = new Map<string, CallHandler>();
  private readonly listeners = new Map<string, Map<number, (e: HostEvent) => void>>();
  private nextId = 1;

  /** Answers calls of `name` with what `handler` returns (a value, a promise, or a throw as a rejection). */
  on(name: string, handler: CallHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  invoke = async (name: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    if (!handler) throw `comando desconhecido: ${name}`;
    return handler(args);
  };

  listen = async (event: string, handler: (e: HostEvent) => void): Promise<Unlisten> => {
    const id = this.nextId++;
    this.registrations.push(`listen:${event}`);
    let forEvent = this.listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      this.listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return () => {
      this.registrations.push(`unlisten:${event}`);
      this.listeners.get(event)?.delete(id);
    };
  };

  /** Delivers an event to every registration of its name; returns how many received it. */
  emit(event: string, payload: unknown): number {
    const forEvent = [...(this.listeners.get(event)?.entries() ?? [])];
    for (const [id, handler] of forEvent) handler({ event, payload, id });
    return forEvent.length;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((call) => call.name);
  }

  install(): this {
    window.__lunvar = this;
    return this;
  }
}
