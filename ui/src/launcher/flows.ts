// The work attached to the launcher's statuses. Each flow talks to the host only
// through the bridge and reports every outcome through `send`, and only while its
// status lasts: after each wait it looks at `current()` again.
import { listen, type HostEvent, type Unlisten } from '../bridge/host';
import { errorText } from '../bridge/errorText';
import {
  checkLauncherUpdate,
  deleteGameFolder,
  downloadAndInstallLauncher,
  downloadGameUpdate,
  extractZip,
  isProcessRunning,
  joinPaths,
  killGameProcess,
  launchGameProcess,
  readLocalVersion,
  resolveAppLocalData,
  restartLauncher,
  showMessageDialog,
  writeLocalVersion,
  type LauncherUpdate,
} from '../bridge/services';
import { boundTo } from '../boundTo';
import { documentUrl } from '../config';
import type { DownloadProgress, ExtractProgress, GameVersionManifest, LauncherEvent } from './types';

/** The bound over the game version request, body included. */
export const GAME_VERSION_TIMEOUT_MS = 10_000;

/**
 * The bound over the self-update check. An update server that never answers must
 * not keep the player from the game: past this the launcher carries on as it does
 * for any other failed check.
 */
export const LAUNCHER_CHECK_TIMEOUT_MS = 10_000;

export const GAME_PROCESS_NAME = 'otclient.exe';
export const GAME_FOLDER_NAME = 'cliente';
export const GAME_ARCHIVE_NAME = 'game.zip';

export const KILL_PROMPT = {
  message: 'O jogo está aberto. Deseja encerrá-lo para aplicar a atualização?',
  title: 'Jogo em execução',
  kind: 'warning',
  buttons: 'YesNo',
} as const;

/** What every flow gets from the controller. */
export interface FlowContext {
  /** True while the status that started this flow lasts. */
  current(): boolean;
  /** Fires when the status is left (or the page goes away). */
  signal: AbortSignal;
  send(event: LauncherEvent): void;
}

function fatal(ctx: FlowContext, prefix: string, error: unknown): void {
  if (ctx.current()) ctx.send({ type: 'FATAL_ERROR', error: `${prefix}${errorText(error)}` });
}

/** Ends a host subscription; the removal is itself a host call whose failure changes nothing. */
export function endSubscription(unlisten: Unlisten): void {
  try {
    const outcome: unknown = unlisten();
    if (outcome instanceof Promise) outcome.catch(() => undefined);
  } catch {
    // Nothing to undo: the registration is gone with the page at the latest.
  }
}


// ---- CHECKING_LAUNCHER ------------------------------------------------------

const timedOut = Symbol('timed out');

/**
 * Asks the updater for a newer launcher. A release is kept through `keep` for the
 * UPDATING_LAUNCHER flow; no answer, a failure or silence past the bound all mean
 * "carry on with the game".
 */
export async function checkLauncherFlow(ctx: FlowContext, keep: (release: LauncherUpdate) => void): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<typeof timedOut>((resolve) => {
    timer = setTimeout(() => resolve(timedOut), LAUNCHER_CHECK_TIMEOUT_MS);
  });
  let release: LauncherUpdate | null | typeof timedOut;
  try {
    release = await Promise.race([checkLauncherUpdate(), bound]);
  } catch {
    release = null;
  } finally {
    clearTimeout(timer);
  }
  if (!ctx.current()) return;
  if (release === timedOut || !release) {
    ctx.send({ type: 'LAUNCHER_OK' });
    return;
  }
  keep(release);
  ctx.send({ type: 'LAUNCHER_HAS_UPDATE' });
}

// ---- UPDATING_LAUNCHER ------------------------------------------------------

/**
 * Downloads, verifies and hands over to the launcher's installer. Success ends the
 * process on the host; a failure must not leave the update block up forever, so it
 * becomes a fatal error whose repair goes on to the game check.
 */
export async function updateLauncherFlow(ctx: FlowContext, release: LauncherUpdate | null): Promise<void> {
  const prefix = 'Falha ao atualizar o launcher: ';
  try {
    if (!release) throw new Error('atualização do launcher perdida');
    await downloadAndInstallLauncher(release.rid);
    if (!ctx.current()) return;
    await restartLauncher();
  } catch (error) {
    fatal(ctx, prefix, error);
  }
}

// ---- CHECKING_GAME ----------------------------------------------------------

async function fetchGameVersion(signal: AbortSignal): Promise<unknown> {
  const response = await boundTo(
    fetch(documentUrl('game_version.json'), {
      method: 'GET',
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'follow',
      signal,
    }),
    signal,
  );
  if (response.status < 200 || response.status > 299) {
    throw new Error(`HTTP ${response.status} ao buscar game_version.json`);
  }
  return boundTo(response.json() as Promise<unknown>, signal);
}

/** The version document asked for ahead of the check that reads it. */
export interface EarlyGameVersion {
  /** The parsed document, or the request's failure, as the check would have met it. */
  readonly document: Promise<unknown>;
  abort(reason: unknown): void;
}

/**
 * Starts the version document's request while the launcher still checks itself: the same request
 * as the check's, bypassing the engine's cache alike, so the first check needs no wait of its own
 * on the file server. Only that first check may take it; a failure is that check's to report.
 */
export function requestGameVersionEarly(): EarlyGameVersion {
  const cancel = new AbortController();
  const document = fetchGameVersion(cancel.signal);
  document.catch(() => undefined);
  return { document, abort: (reason) => cancel.abort(reason) };
}

/**
 * Compares the local record with the published one and picks READY or the update path. `early`:
 * the document already asked for (see requestGameVersionEarly); the bound and the status's end
 * hold over it as over a request made here. `repair`: the check the user's repair action asked
 * for takes the update path even when the versions agree, because what failed may be the files
 * themselves (a client removed by a security suite, a damaged data file), which the record cannot
 * show; the update then re-installs from the archive kept beside the game, fetching only what of
 * it is missing or damaged.
 */
export async function checkGameFlow(
  ctx: FlowContext,
  early: EarlyGameVersion | null = null,
  repair = false,
): Promise<void> {
  const cancel = new AbortController();
  const timer = setTimeout(
    // The reason the engine's own AbortSignal.timeout gives, so the text matches it.
    () => cancel.abort(new DOMException('signal timed out', 'TimeoutError')),
    GAME_VERSION_TIMEOUT_MS,
  );
  cancel.signal.addEventListener('abort', () => early?.abort(cancel.signal.reason), { once: true });
  const onLeave = () => cancel.abort(ctx.signal.reason as unknown);
  if (ctx.signal.aborted) onLeave();
  else ctx.signal.addEventListener('abort', onLeave, { once: true });

  try {
    const [local, published] = await Promise.all([
      readLocalVersion(),
      early ? boundTo(early.document, cancel.signal) : fetchGameVersion(cancel.signal),
    ]);
    if (!ctx.current()) return;
    // Exact equality of the two texts: any difference, older ones included, installs.
    // A null document with a local record fails here as reading a field of nothing.
    const current =
      local !== null && local !== undefined && local.version === (published as GameVersionManifest).version;
    if (current && !repair) {
      ctx.send({ type: 'GAME_UP_TO_DATE', version: local.version });
    } else {
      ctx.send({
        type: 'GAME_NEEDS_UPDATE',
        update: published as GameVersionManifest,
        localVersion: local?.version ?? null,
      });
    }
  } catch (error) {
    fatal(ctx, 'Falha ao verificar versão do jogo: ', error);
  } finally {
    clearTimeout(timer);
    ctx.signal.removeEventListener('abort', onLeave);
    // When the local read failed first, the request is of no use any more.
    cancel.abort(new DOMException('A verificação terminou', 'AbortError'));
  }
}

// ---- CHECKING_PROCESS -------------------------------------------------------

export async function checkProcessFlow(ctx: FlowContext): Promise<void> {
  try {
    const running = await isProcessRunning(GAME_PROCESS_NAME);
    if (!ctx.current()) return;
    ctx.send({ type: running === true ? 'PROCESS_RUNNING' : 'PROCESS_NOT_RUNNING' });
  } catch (error) {
    fatal(ctx, 'Falha ao verificar processo: ', error);
  }
}

// ---- PROMPTING_PROCESS_KILL -------------------------------------------------

export async function promptKillFlow(ctx: FlowContext): Promise<void> {
  try {
    const answer = await showMessageDialog({ ...KILL_PROMPT });
    if (!ctx.current()) return;
    // Only an explicit Yes consents; No, Escape and the close box all refuse.
    if (answer !== 'Yes') {
      ctx.send({ type: 'USER_REFUSED_KILL' });
      return;
    }
    await killGameProcess(GAME_PROCESS_NAME);
    if (!ctx.current()) return;
    ctx.send({ type: 'USER_CONFIRMED_KILL' });
  } catch (error) {
    fatal(ctx, 'Falha ao encerrar o jogo: ', error);
  }
}

// ---- UPDATING_GAME ----------------------------------------------------------

/**
 * Replaces the game folder with the published archive. The order is what makes a
 * failure safe: the old folder goes first, the local record is written last, so
 * after any failure the next check still finds the game outdated.
 */
export async function updateGameFlow(ctx: FlowContext, record: GameVersionManifest | null | undefined): Promise<void> {
  // A malformed document can leave any falsy value here.
  if (!record) {
    ctx.send({
      type: 'FATAL_ERROR',
      error: 'Update object lost — estado inconsistente',
      log: 'pendingUpdateRef was null when UPDATING_GAME started',
    });
    return;
  }
  // Both progress subscriptions are made before the first host step and each is
  // ended exactly once when the flow finishes, whichever way it finishes.
  const subscriptions: Unlisten[] = [];
  try {
    const folder = await resolveAppLocalData();
    const gameFolder = await joinPaths(folder, GAME_FOLDER_NAME);
    const archivePath = await joinPaths(folder, GAME_ARCHIVE_NAME);
    subscriptions.push(
      await listen('game-download-progress', (notice: HostEvent) => {
        if (ctx.current()) ctx.send({ type: 'DOWNLOAD_PROGRESS', progress: notice.payload as DownloadProgress });
      }),
    );
    subscriptions.push(
      await listen('game-extract-progress', (notice: HostEvent) => {
        if (ctx.current()) ctx.send({ type: 'EXTRACT_PROGRESS', progress: notice.payload as ExtractProgress });
      }),
    );
    // A flow whose status is gone starts no further host work; the record is
    // written last, so stopping anywhere still leaves the game marked outdated.
    const steps = [
      () => deleteGameFolder(gameFolder),
      () => downloadGameUpdate(record.download_url, archivePath, record.hash_sha256),
      () => extractZip(archivePath, gameFolder),
      () => writeLocalVersion(record.version, record.hash_sha256),
    ];
    for (const step of steps) {
      if (!ctx.current()) return;
      await step();
    }
    if (ctx.current()) ctx.send({ type: 'UPDATE_COMPLETE', version: record.version });
  } catch (error) {
    fatal(ctx, 'Falha na atualização do jogo: ', error);
  } finally {
    for (const unlisten of subscriptions) endSubscription(unlisten);
  }
}

// ---- LAUNCHING_GAME ---------------------------------------------------------

/** The controller's one subscription to "game-exited". */
export interface ExitSubscription {
  /** Ends the subscription; a second call does nothing. */
  end(): void;
  /** Set when the exit notice arrived before LAUNCH_CONFIRMED was applied. */
  readonly exitedEarly: boolean;
}

export interface LaunchHooks {
  /** Registers for "game-exited" before the client starts, so no exit is missed. */
  subscribeExit(): Promise<ExitSubscription>;
}

export async function launchGameFlow(ctx: FlowContext, hooks: LaunchHooks): Promise<void> {
  let subscription: ExitSubscription | null = null;
  try {
    subscription = await hooks.subscribeExit();
    const folder = await resolveAppLocalData();
    const exePath = await joinPaths(folder, GAME_FOLDER_NAME, GAME_PROCESS_NAME);
    await launchGameProcess(exePath);
  } catch (error) {
    subscription?.end();
    fatal(ctx, 'Falha ao iniciar o jogo: ', error);
    return;
  }
  if (!ctx.current()) {
    // The status was left by a failure elsewhere: no GAME_RUNNING will hold the
    // subscription, so nothing else would end it.
    subscription.end();
    return;
  }
  ctx.send({ type: 'LAUNCH_CONFIRMED' });
  // A client that ended at once sent its GAME_EXITED while the machine was still
  // LAUNCHING_GAME, where it does nothing; replay it now that GAME_RUNNING holds.
  if (subscription.exitedEarly) ctx.send({ type: 'GAME_EXITED' });
}
