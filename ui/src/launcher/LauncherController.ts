// The page object that holds both state machines for the life of the page: it
// applies events one at a time, starts a status's flow on entry and ends that
// flow's currency on exit.
import { listen, type Unlisten } from '../bridge/host';
import type { LauncherUpdate } from '../bridge/services';
import { newsFetchDue, startNewsFetch } from '../news/newsFetch';
import { initialNewsState, nextNewsState, type NewsEvent, type NewsState } from '../news/newsState';
import {
  checkGameFlow,
  checkLauncherFlow,
  checkProcessFlow,
  endSubscription,
  launchGameFlow,
  promptKillFlow,
  requestGameVersionEarly,
  updateGameFlow,
  updateLauncherFlow,
  type EarlyGameVersion,
  type ExitSubscription,
  type FlowContext,
} from './flows';
import { nextLauncherState } from './nextLauncherState';
import { initialLauncherState, type GameVersionManifest, type LauncherEvent, type LauncherState, type LauncherStatus } from './types';

/** One run of a status's flow; `current` drops when the status is left. */
interface FlowRun {
  current: boolean;
  cancel: AbortController;
}

/** How the news panel's fetch is started; tests and the page may swap it. */
export type NewsFetchStarter = (send: (event: NewsEvent) => void) => unknown;

export interface LauncherControllerOptions {
  startNews?: NewsFetchStarter;
}

export class LauncherController {
  /** The record of the last game update, stored whenever UPDATING_GAME is shown; never cleared. */
  readonly pendingUpdateRef: { current: GameVersionManifest | null } = { current: null };

  private launcherState: LauncherState = initialLauncherState;
  private news: NewsState = initialNewsState;
  private readonly startNews: NewsFetchStarter;

  private readonly queue: LauncherEvent[] = [];
  private applying = false;
  private flow: FlowRun | null = null;
  private started = false;
  private newsStarted = false;
  private disposed = false;

  /** The release found by the self-update check, for the UPDATING_LAUNCHER flow. */
  private pendingLauncherUpdate: LauncherUpdate | null = null;
  /** The version document asked for during CHECKING_LAUNCHER, for the first CHECKING_GAME only. */
  private earlyGameVersion: EarlyGameVersion | null = null;
  /** At most one "game-exited" subscription, forgotten once ended. */
  private exitSubscription: ExitSubscription | null = null;

  private readonly listeners = new Set<() => void>();

  constructor(options: LauncherControllerOptions = {}) {
    this.startNews = options.startNews ?? ((send) => startNewsFetch(send));
  }

  get state(): LauncherState {
    return this.launcherState;
  }

  get newsState(): NewsState {
    return this.news;
  }

  /** Called once the page has been drawn for the first time: runs INITIALIZING's flow. */
  start(): void {
    if (this.started || this.disposed) return;
    this.started = true;
    this.enter(this.launcherState.status);
  }

  /** The user's play action. Sent whatever the status; the transition table decides. */
  readonly launchGame = (): void => {
    this.send({ type: 'LAUNCH_REQUESTED' });
  };

  /** The user's repair action. Sent whatever the status; the transition table decides. */
  readonly repairInstallation = (): void => {
    this.send({ type: 'REPAIR_REQUESTED' });
  };

  /** Notified after every change of either machine. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The page is going away: every flow loses its currency and the exit subscription ends. */
  dispose(): void {
    this.disposed = true;
    this.takeEarlyGameVersion()?.abort(new DOMException('A página foi fechada', 'AbortError'));
    this.endFlow();
    this.endExitSubscription();
    this.listeners.clear();
  }

  /**
   * Applies one event. Events sent while another is being applied (by a flow that
   * starts on entry) wait their turn, so the transition rule is never re-entered.
   */
  send(event: LauncherEvent): void {
    if (this.disposed) return;
    this.queue.push(event);
    if (this.applying) return;
    this.applying = true;
    try {
      for (let next = this.queue.shift(); next; next = this.queue.shift()) this.apply(next);
    } finally {
      this.applying = false;
    }
  }

  private apply(event: LauncherEvent): void {
    const previous = this.launcherState;
    const next = nextLauncherState(previous, event);
    if (next === previous) return;
    this.launcherState = next;
    if (next.status === 'UPDATING_GAME') this.pendingUpdateRef.current = next.update;
    this.notify();
    if (next.status !== previous.status) {
      this.leave(previous.status);
      this.enter(next.status);
    }
  }

  private leave(status: LauncherStatus): void {
    this.endFlow();
    if (status === 'GAME_RUNNING') this.endExitSubscription();
  }

  private enter(status: LauncherStatus): void {
    if (this.disposed) return;
    // Read by the start-up benchmark (time to JOGAR and where it goes); a handful a session.
    performance.mark(`lunvar:${status}`);
    // News integration point: the news machine's one fetch starts the first time
    // the launcher is past its own update check.
    if (!this.newsStarted && newsFetchDue(status, this.news)) {
      this.newsStarted = true;
      this.startNews((event) => this.sendNews(event));
    }

    // Anywhere but the first game check the early document is of no use (a launcher update).
    if (status !== 'CHECKING_LAUNCHER' && status !== 'CHECKING_GAME') {
      this.takeEarlyGameVersion()?.abort(new DOMException('O launcher não verificou o jogo', 'AbortError'));
    }

    const ctx = this.beginFlow();
    switch (status) {
      case 'INITIALIZING':
        ctx.send({ type: 'ADVANCE' });
        return;
      case 'CHECKING_LAUNCHER':
        // The game check comes next on almost every start: its document is fetched meanwhile.
        this.earlyGameVersion = requestGameVersionEarly();
        void checkLauncherFlow(ctx, (release) => {
          this.pendingLauncherUpdate = release;
        });
        return;
      case 'UPDATING_LAUNCHER':
        void updateLauncherFlow(ctx, this.pendingLauncherUpdate);
        return;
      case 'CHECKING_GAME': {
        const repair = this.launcherState.status === 'CHECKING_GAME' && this.launcherState.repair === true;
        void checkGameFlow(ctx, this.takeEarlyGameVersion(), repair);
        return;
      }
      case 'CHECKING_PROCESS':
        void checkProcessFlow(ctx);
        return;
      case 'PROMPTING_PROCESS_KILL':
        void promptKillFlow(ctx);
        return;
      case 'UPDATING_GAME':
        void updateGameFlow(ctx, this.pendingUpdateRef.current);
        return;
      case 'LAUNCHING_GAME':
        void launchGameFlow(ctx, { subscribeExit: () => this.subscribeExit() });
        return;
      case 'READY':
      case 'GAME_RUNNING':
      case 'FATAL_ERROR':
        // They wait for the user or for the game's exit notice.
        return;
      default: {
        const unreachable: never = status;
        throw new Error(`unhandled launcher status: ${String(unreachable)}`);
      }
    }
  }

  private takeEarlyGameVersion(): EarlyGameVersion | null {
    const early = this.earlyGameVersion;
    this.earlyGameVersion = null;
    return early;
  }

  private beginFlow(): FlowContext {
    const run: FlowRun = { current: true, cancel: new AbortController() };
    this.flow = run;
    return {
      current: () => run.current,
      signal: run.cancel.signal,
      send: (event) => this.send(event),
    };
  }

  private endFlow(): void {
    const run = this.flow;
    this.flow = null;
    if (!run) return;
    run.current = false;
    run.cancel.abort(new DOMException('O status do launcher mudou', 'AbortError'));
  }

  private sendNews(event: NewsEvent): void {
    if (this.disposed) return;
    const next = nextNewsState(this.news, event);
    if (next === this.news) return;
    this.news = next;
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  // ---- the "game-exited" subscription ----------------------------------------

  private async subscribeExit(): Promise<ExitSubscription> {
    this.endExitSubscription();
    let unlisten: Unlisten | null = null;
    let ended = false;
    let exitedEarly = false;
    const subscription: ExitSubscription = {
      end: () => {
        if (ended) return;
        ended = true;
        if (this.exitSubscription === subscription) this.exitSubscription = null;
        if (unlisten) endSubscription(unlisten);
      },
      get exitedEarly() {
        return exitedEarly;
      },
    };
    this.exitSubscription = subscription;
    try {
      unlisten = await listen('game-exited', () => {
        // A second notice, or one racing the removal, reaches nothing.
        if (ended) return;
        if (this.launcherState.status === 'LAUNCHING_GAME') exitedEarly = true;
        // Sent whatever the flow's currency: the notice alone matters.
        this.send({ type: 'GAME_EXITED' });
        subscription.end();
      });
    } catch (error) {
      subscription.end();
      throw error;
    }
    // Ended while the registration was on its way (an exit or the page going away).
    if (ended) endSubscription(unlisten);
    return subscription;
  }

  private endExitSubscription(): void {
    this.exitSubscription?.end();
  }
}
