// The page's only door to the host: window.__lunvar, injected by the shell before
// the page's own script. Every call and subscription of the page goes through here.

export interface HostEvent {
  event: string;
  payload: unknown;
  id: number;
}

export type Unlisten = () => void;

export interface LunvarHost {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __lunvar?: LunvarHost;
  }
}

declare const __LUNVAR_APP_LOCAL_DATA_DIRECTORY__: number;

/** The host's code for the local application data folder (AppLocalData), from the build. */
export const APP_LOCAL_DATA_DIRECTORY: number = __LUNVAR_APP_LOCAL_DATA_DIRECTORY__;

function host(): LunvarHost {
  const bridge = window.__lunvar;
  if (!bridge) {
    // Outside the launcher window (a plain browser) there is no host to talk to;
    // failing as a call keeps the flows' error path the only path.
    throw new Error('window.__lunvar ausente: a página não está no launcher');
  }
  return bridge;
}

/** Sends one call; resolves with its result, rejects with the host's error value (a string). */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await host().invoke(name, args)) as T;
}

/** Registers a handler for one host event; resolves with the function that removes it. */
export async function listen(event: string, handler: (e: HostEvent) => void): Promise<Unlisten> {
  return host().listen(event, handler);
}
