import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeHost } from '../testing/fakeHost';
import { installFakeFetch, type FakeFetch } from '../testing/fakeFetch';
import { LauncherController, type NewsFetchStarter } from './LauncherController';
import type { LauncherState } from './types';

const published = { version: '1.1.0', download_url: 'https://files.example/game-1.1.0.zip', hash_sha256: 'c0ffee' };
const appData = '/home/u/.local/share/com.lunvar.launcher';

let host: FakeHost;
let net: FakeFetch;
let startNews: ReturnType<typeof vi.fn<NewsFetchStarter>>;

/** Lets every pending promise chain run to its next wait. */
async function flush(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

/** A host on which every call succeeds: no launcher update, game 1.0.0 installed, client not running. */
function happyHost(): FakeHost {
  return new FakeHost()
    .on('plugin:updater|check', () => null)
    .on('read_local_version', () => ({ version: '1.0.0', hash_sha256: 'aa' }))
    .on('is_process_running', () => false)
    .on('kill_game_process', () => null)
    .on('plugin:dialog|message', () => 'Yes')
    .on('plugin:path|resolve_directory', () => appData)
    .on('plugin:path|join', (args) => (args.paths as string[]).join('/'))
    .on('delete_game_folder', () => null)
    .on('download_game_update', () => null)
    .on('extract_zip', () => null)
    .on('write_local_version', () => null)
    .on('launch_game', () => null);
}

function status(controller: LauncherController): string {
  return controller.state.status;
}

/** Starts the page and answers the game version request with `document`. */
async function startWith(document: unknown): Promise<LauncherController> {
  const controller = new LauncherController({ startNews });
  controller.start();
  await flush();
  net.last().respond(200, JSON.stringify(document));
  await flush();
  return controller;
}

beforeEach(() => {
  vi.useFakeTimers();
  host = happyHost().install();
  net = installFakeFetch();
  startNews = vi.fn<NewsFetchStarter>();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__lunvar;
});

describe('start-up and the game version check', () => {
  it('reaches READY when the local record names the published version', async () => {
    const controller = await startWith({ ...published, version: '1.0.0' });
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.names().slice(0, 2)).toEqual(['plugin:updater|check', 'read_local_version']);
    expect(net.requests).toHaveLength(1);
    expect(net.last().url).toBe('https://127.0.0.1:8443/lunvar_launcher/game_version.json');
    expect(net.last().init).toMatchObject({ method: 'GET', cache: 'no-store', credentials: 'omit' });
    // The news fetch starts once, beside the version check.
    expect(startNews).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a trailing space', '1.0.0', '1.0.0 '],
    ['a leading letter', '1.0.0', 'v1.0.0'],
    ['an older published version', '2.0', '1.9'],
  ])('takes the update path for %s', async (_case, local, remote) => {
    host.on('read_local_version', () => ({ version: local, hash_sha256: 'aa' }));
    host.on('is_process_running', () => new Promise(() => undefined));
    const controller = await startWith({ ...published, version: remote });
    expect(controller.state).toEqual({
      status: 'CHECKING_PROCESS',
      update: { ...published, version: remote },
      localVersion: local,
    });
  });

  it('takes the update path with a null local version when nothing is installed', async () => {
    host.on('read_local_version', () => null);
    host.on('is_process_running', () => new Promise(() => undefined));
    const controller = await startWith({ download_url: 'u', hash_sha256: 'h' });
    expect(controller.state).toMatchObject({ status: 'CHECKING_PROCESS', localVersion: null });
  });

  it.each<[string, (n: FakeFetch) => void, string]>([
    ['a refused answer', (n) => n.last().respond(404, 'nope'), 'Error: HTTP 404 ao buscar game_version.json'],
    ['a body that is not JSON', (n) => n.last().respond(200, '<html>'), 'SyntaxError: '],
    ['a network failure', (n) => n.last().fail(new TypeError('Failed to fetch')), 'TypeError: Failed to fetch'],
    ['a null body beside a local record', (n) => n.last().respond(200, 'null'), 'TypeError: '],
  ])('reports %s with the engine kind and message', async (_case, answer, text) => {
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    answer(net);
    await flush();
    expect(controller.state.status).toBe('FATAL_ERROR');
    const error = (controller.state as Extract<LauncherState, { status: 'FATAL_ERROR' }>).error;
    expect(error.startsWith(`Falha ao verificar versão do jogo: ${text}`)).toBe(true);
  });

  it("shows the host's own text when the local record cannot be read", async () => {
    host.on('read_local_version', () => Promise.reject("version.json corrompido ou formato inválido: EOF"));
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(controller.state).toEqual({
      status: 'FATAL_ERROR',
      error: 'Falha ao verificar versão do jogo: version.json corrompido ou formato inválido: EOF',
      logs: ['Falha ao verificar versão do jogo: version.json corrompido ou formato inválido: EOF'],
    });
  });

  it('times out after 10 s, and repair runs a fresh request with a fresh bound', async () => {
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    const slow = net.last();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(status(controller)).toBe('CHECKING_GAME');
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(controller.state).toMatchObject({
      status: 'FATAL_ERROR',
      error: 'Falha ao verificar versão do jogo: TimeoutError: signal timed out',
    });
    expect(slow.aborted).toBe(true);
    // The 11 s answer comes too late to matter.
    await vi.advanceTimersByTimeAsync(1_000);
    slow.respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(status(controller)).toBe('FATAL_ERROR');

    controller.repairInstallation();
    await flush();
    expect(net.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(9_000);
    net.last().respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.names()).toContain('extract_zip');
    // Repair never repeats the launcher's own check.
    expect(host.names().filter((n) => n === 'plugin:updater|check')).toHaveLength(1);
  });

  it('drops an answer that arrives after its status was left, and aborts the request', async () => {
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    controller.send({ type: 'FATAL_ERROR', error: 'elsewhere' });
    expect(net.last().aborted).toBe(true);
    await flush();
    expect(controller.state).toEqual({ status: 'FATAL_ERROR', error: 'elsewhere', logs: ['elsewhere'] });
  });
});

describe('the repair', () => {
  /** A launcher in FATAL_ERROR after a start that found the game current. */
  async function failedLaunch(): Promise<LauncherController> {
    host.on('launch_game', () => Promise.reject("Falha ao iniciar '/x/cliente/otclient.exe': (os error 2)"));
    const controller = await startWith({ ...published, version: '1.0.0' });
    expect(host.names()).not.toContain('delete_game_folder');
    controller.launchGame();
    await flush();
    expect(status(controller)).toBe('FATAL_ERROR');
    return controller;
  }

  it('asks before ending a running client, and refusing leaves the files alone', async () => {
    const controller = await failedLaunch();
    host.on('is_process_running', () => true);
    host.on('plugin:dialog|message', () => 'No');
    controller.repairInstallation();
    await flush();
    net.last().respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(host.names()).toContain('plugin:dialog|message');
    expect(host.names()).not.toContain('delete_game_folder');
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: false });
  });

  it('offline, fails the check as before, with a fresh log, and touches nothing', async () => {
    const controller = await failedLaunch();
    controller.repairInstallation();
    await flush();
    net.last().fail(new TypeError('Failed to fetch'));
    await flush();
    expect(controller.state).toEqual({
      status: 'FATAL_ERROR',
      error: 'Falha ao verificar versão do jogo: TypeError: Failed to fetch',
      logs: ['Falha ao verificar versão do jogo: TypeError: Failed to fetch'],
    });
    expect(host.names()).not.toContain('is_process_running');
    expect(host.names()).not.toContain('delete_game_folder');
  });

  it('marks only the check it starts: after it, READY and a new start check as before', async () => {
    const controller = await failedLaunch();
    host.on('launch_game', () => null);
    controller.repairInstallation();
    await flush();
    net.last().respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(host.names().filter((n) => n === 'extract_zip')).toHaveLength(1);

    const fresh = await startWith({ ...published, version: '1.0.0' });
    expect(fresh.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.names().filter((n) => n === 'extract_zip')).toHaveLength(1);
  });
});

describe('the version document, asked for while the launcher checks itself', () => {
  it('is requested during CHECKING_LAUNCHER and read by the game check, host calls in their order', async () => {
    const check = deferred();
    host.on('plugin:updater|check', () => check.promise);
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(status(controller)).toBe('CHECKING_LAUNCHER');
    expect(net.requests.map((r) => r.url)).toEqual(['https://127.0.0.1:8443/lunvar_launcher/game_version.json']);
    expect(net.last().init).toMatchObject({ method: 'GET', cache: 'no-store', credentials: 'omit' });
    net.last().respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(host.names()).toEqual(['plugin:updater|check']);
    check.resolve(null);
    await flush();
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.names()).toEqual(['plugin:updater|check', 'read_local_version']);
    expect(net.requests).toHaveLength(1);
  });

  it("fails the check with the request's own text once the check begins", async () => {
    const check = deferred();
    host.on('plugin:updater|check', () => check.promise);
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    net.last().respond(503, '');
    await flush();
    expect(status(controller)).toBe('CHECKING_LAUNCHER');
    check.resolve(null);
    await flush();
    expect(controller.state).toMatchObject({
      status: 'FATAL_ERROR',
      error: 'Falha ao verificar versão do jogo: Error: HTTP 503 ao buscar game_version.json',
    });
    expect(host.names()).toContain('read_local_version');
    // Repair asks again, with a request of its own.
    controller.repairInstallation();
    await flush();
    expect(net.requests).toHaveLength(2);
  });

  it('is aborted when a launcher update comes instead', async () => {
    host.on('plugin:updater|check', () => ({ rid: 7 }));
    host.on('plugin:updater|download_and_install', () => new Promise(() => undefined));
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(status(controller)).toBe('UPDATING_LAUNCHER');
    expect(net.requests).toHaveLength(1);
    expect(net.last().aborted).toBe(true);
  });
});

describe('the launcher self-update', () => {
  it('installs a newer launcher and asks for a restart', async () => {
    host.on('plugin:updater|check', () => ({ rid: 7, version: '0.2.0', currentVersion: '0.1.3' }));
    host.on('plugin:updater|download_and_install', () => null);
    host.on('plugin:process|restart', () => new Promise(() => undefined));
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(status(controller)).toBe('UPDATING_LAUNCHER');
    const install = host.calls.find((c) => c.name === 'plugin:updater|download_and_install');
    expect(install?.args.rid).toBe(7);
    expect(typeof install?.args.onEvent).toBe('function');
    expect(host.names()).toContain('plugin:process|restart');
    // The news fetch runs beside the launcher update too.
    expect(startNews).toHaveBeenCalledTimes(1);
  });

  it('turns a failed installation into a fatal error whose repair goes to the game check', async () => {
    host.on('plugin:updater|check', () => ({ rid: 1 }));
    host.on('plugin:updater|download_and_install', () =>
      Promise.reject('Download request failed with status: 404 Not Found'),
    );
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(controller.state).toMatchObject({
      status: 'FATAL_ERROR',
      error: 'Falha ao atualizar o launcher: Download request failed with status: 404 Not Found',
    });
    controller.repairInstallation();
    expect(status(controller)).toBe('CHECKING_GAME');
  });

  it.each<[string, () => unknown]>([
    ['fails', () => Promise.reject('offline')],
    ['answers nothing newer', () => null],
  ])('carries on to the game check when the check %s', async (_case, answer) => {
    host.on('plugin:updater|check', answer);
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    expect(status(controller)).toBe('CHECKING_GAME');
  });

  it('gives up on a silent update server after 10 s and drops its late answer', async () => {
    const check = deferred();
    host.on('plugin:updater|check', () => check.promise);
    const controller = new LauncherController({ startNews });
    controller.start();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(status(controller)).toBe('CHECKING_LAUNCHER');
    await vi.advanceTimersByTimeAsync(1);
    expect(status(controller)).toBe('CHECKING_GAME');
    check.resolve({ rid: 3 });
    await flush();
    expect(status(controller)).toBe('CHECKING_GAME');
    expect(host.names()).not.toContain('plugin:updater|download_and_install');
  });
});

describe('the game update', () => {
  it('ends the client on consent, then replaces the game in order and ends the progress subscription', async () => {
    host.on('is_process_running', () => true);
    const download = deferred();
    host.on('download_game_update', () => download.promise);
    const extract = deferred();
    host.on('extract_zip', () => extract.promise);
    const controller = await startWith(published);
    expect(controller.state).toEqual({ status: 'UPDATING_GAME', update: published, progress: null });
    expect(controller.pendingUpdateRef.current).toEqual(published);

    expect(host.emit('game-download-progress', { downloaded: 5, total: 10, percent: 50 })).toBe(1);
    expect(controller.state).toMatchObject({ status: 'UPDATING_GAME', progress: { downloaded: 5, percent: 50 } });
    download.resolve(null);
    await flush();
    expect(host.emit('game-extract-progress', { written: 7, total: 20, percent: 35 })).toBe(1);
    expect(controller.state).toMatchObject({ status: 'UPDATING_GAME', extraction: { written: 7, total: 20, percent: 35 } });
    extract.resolve(null);
    await flush();

    expect(controller.state).toEqual({ status: 'READY', version: '1.1.0', upToDate: true });
    const dialog = host.calls.find((c) => c.name === 'plugin:dialog|message');
    expect(dialog?.args).toEqual({
      message: 'O jogo está aberto. Deseja encerrá-lo para aplicar a atualização?',
      title: 'Jogo em execução',
      kind: 'warning',
      buttons: 'YesNo',
    });
    const afterCheck = host.calls.slice(host.names().indexOf('is_process_running'));
    expect(afterCheck.map((c) => [c.name, c.args])).toEqual([
      ['is_process_running', { processName: 'otclient.exe' }],
      ['plugin:dialog|message', dialog?.args],
      ['kill_game_process', { processName: 'otclient.exe' }],
      ['plugin:path|resolve_directory', { directory: 15 }],
      ['plugin:path|join', { paths: [appData, 'cliente'] }],
      ['plugin:path|join', { paths: [appData, 'game.zip'] }],
      ['delete_game_folder', { path: `${appData}/cliente` }],
      [
        'download_game_update',
        { url: published.download_url, destPath: `${appData}/game.zip`, expectedSha256: 'c0ffee' },
      ],
      ['extract_zip', { zipPath: `${appData}/game.zip`, destPath: `${appData}/cliente` }],
      ['write_local_version', { version: '1.1.0', hashSha256: 'c0ffee' }],
    ]);
    expect(host.registrations).toEqual([
      'listen:game-download-progress',
      'listen:game-extract-progress',
      'unlisten:game-download-progress',
      'unlisten:game-extract-progress',
    ]);
  });

  it.each(['No', 'Cancel'])('leaves the game untouched when the user answers %s', async (answer) => {
    host.on('is_process_running', () => true);
    host.on('plugin:dialog|message', () => answer);
    const controller = await startWith(published);
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: false });
    expect(host.names()).not.toContain('kill_game_process');
    expect(host.names()).not.toContain('delete_game_folder');
  });

  it.each<[string, string, string]>([
    ['is_process_running', 'Falha ao verificar processo: ', "Falha ao consultar processos: 'tasklist' (os error 2)"],
    ['kill_game_process', 'Falha ao encerrar o jogo: ', 'Falha ao encerrar processo (código 128)'],
    ['plugin:dialog|message', 'Falha ao encerrar o jogo: ', 'dialog unavailable'],
    ['download_game_update', 'Falha na atualização do jogo: ', 'Hash SHA-256 não confere: esperado c0ffee'],
    ['extract_zip', 'Falha na atualização do jogo: ', "Arquivo ZIP inválido 'game.zip'"],
  ])('a failing %s ends in its fatal error text', async (name, prefix, text) => {
    host.on('is_process_running', () => true);
    host.on(name, () => Promise.reject(text));
    const controller = await startWith(published);
    expect(controller.state).toMatchObject({ status: 'FATAL_ERROR', error: `${prefix}${text}` });
    // The record is written last, so a failure leaves the old version recorded.
    expect(host.names()).not.toContain('write_local_version');
    // Each progress subscription made is ended exactly once.
    for (const event of ['game-download-progress', 'game-extract-progress']) {
      expect(host.listenerCount(event)).toBe(0);
      const made = host.registrations.filter((r) => r === `listen:${event}`).length;
      expect(host.registrations.filter((r) => r === `unlisten:${event}`)).toHaveLength(made);
    }
  });

  it('reports a lost update record at once when the published document was null', async () => {
    host.on('read_local_version', () => null);
    const controller = await startWith(null);
    expect(controller.state).toEqual({
      status: 'FATAL_ERROR',
      error: 'Update object lost — estado inconsistente',
      logs: ['pendingUpdateRef was null when UPDATING_GAME started'],
    });
    expect(host.names()).not.toContain('delete_game_folder');
  });

  it('drops progress notices once the update has ended', async () => {
    const controller = await startWith(published);
    expect(status(controller)).toBe('READY');
    expect(host.emit('game-download-progress', { downloaded: 1 })).toBe(0);
  });
});

describe('the game launch', () => {
  async function readyController(): Promise<LauncherController> {
    return startWith({ ...published, version: '1.0.0' });
  }

  it('subscribes to the exit before starting the client, and returns to READY once on exit', async () => {
    const controller = await readyController();
    const before = host.calls.length;
    controller.launchGame();
    expect(status(controller)).toBe('LAUNCHING_GAME');
    await flush();
    expect(controller.state).toEqual({ status: 'GAME_RUNNING', version: '1.0.0' });
    expect(host.calls.slice(before).map((c) => [c.name, c.args])).toEqual([
      ['plugin:path|resolve_directory', { directory: 15 }],
      ['plugin:path|join', { paths: [appData, 'cliente', 'otclient.exe'] }],
      ['launch_game', { exePath: `${appData}/cliente/otclient.exe` }],
    ]);
    expect(host.registrations.at(-1)).toBe('listen:game-exited');

    expect(host.emit('game-exited', null)).toBe(1);
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    // A second notice reaches no handler.
    expect(host.emit('game-exited', null)).toBe(0);
    expect(host.registrations.filter((r) => r === 'unlisten:game-exited')).toHaveLength(1);
  });

  it('does not strand the launcher when the game exits before the launch is confirmed', async () => {
    const launch = deferred();
    host.on('launch_game', () => launch.promise);
    const controller = await readyController();
    controller.launchGame();
    await flush();
    host.emit('game-exited', null);
    expect(status(controller)).toBe('LAUNCHING_GAME');
    launch.resolve(null);
    await flush();
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.listenerCount('game-exited')).toBe(0);
  });

  it('a failed start leaves no exit subscription, and repair installs the game again', async () => {
    const text = "Falha ao iniciar '/x/cliente/otclient.exe': No such file or directory (os error 2)";
    host.on('launch_game', () => Promise.reject(text));
    const controller = await readyController();
    controller.launchGame();
    await flush();
    expect(controller.state).toMatchObject({ status: 'FATAL_ERROR', error: `Falha ao iniciar o jogo: ${text}` });
    expect(host.listenerCount('game-exited')).toBe(0);

    // The record still names the published version: only the files can be at fault, so the
    // repair installs the kept archive again through the update road.
    const before = host.calls.length;
    controller.repairInstallation();
    await flush();
    net.last().respond(200, JSON.stringify({ ...published, version: '1.0.0' }));
    await flush();
    expect(controller.state).toEqual({ status: 'READY', version: '1.0.0', upToDate: true });
    expect(host.names().slice(before)).toEqual([
      'read_local_version',
      'is_process_running',
      'plugin:path|resolve_directory',
      'plugin:path|join',
      'plugin:path|join',
      'delete_game_folder',
      'download_game_update',
      'extract_zip',
      'write_local_version',
    ]);
    expect(host.calls.find((c, i) => i >= before && c.name === 'download_game_update')?.args).toEqual({
      url: published.download_url,
      destPath: `${appData}/game.zip`,
      expectedSha256: published.hash_sha256,
    });

    // The launch works again; a later ordinary check is unchanged.
    host.on('launch_game', () => null);
    controller.launchGame();
    await flush();
    expect(status(controller)).toBe('GAME_RUNNING');
  });

  it('starts nothing when play is requested outside READY', async () => {
    const controller = new LauncherController({ startNews });
    controller.start();
    await flush();
    controller.launchGame();
    controller.repairInstallation();
    expect(status(controller)).toBe('CHECKING_GAME');
    expect(host.names()).not.toContain('launch_game');
  });

  it('closing the page while the game runs ends the exit subscription', async () => {
    const controller = await readyController();
    controller.launchGame();
    await flush();
    expect(host.listenerCount('game-exited')).toBe(1);
    controller.dispose();
    expect(host.listenerCount('game-exited')).toBe(0);
  });
});

describe('currency', () => {
  // Each flow waits on one host call; the status is left meanwhile; the late answer must change nothing.
  it.each<[string, string, unknown]>([
    ['process query', 'is_process_running', false],
    ['kill prompt', 'plugin:dialog|message', 'Yes'],
    ['game update', 'download_game_update', null],
  ])('drops the late answer of the %s', async (_flow, name, value) => {
    host.on('is_process_running', () => true);
    const late = deferred();
    host.on(name, () => late.promise);
    const controller = await startWith(published);
    expect(host.names()).toContain(name);
    controller.send({ type: 'FATAL_ERROR', error: 'elsewhere' });
    late.resolve(value);
    await flush();
    expect(controller.state).toEqual({ status: 'FATAL_ERROR', error: 'elsewhere', logs: ['elsewhere'] });
    expect(host.names()).not.toContain('write_local_version');
  });

  it('drops the late answer of the launch and leaves no exit subscription', async () => {
    const launch = deferred();
    host.on('launch_game', () => launch.promise);
    const controller = await startWith({ ...published, version: '1.0.0' });
    controller.launchGame();
    await flush();
    controller.send({ type: 'FATAL_ERROR', error: 'elsewhere' });
    launch.resolve(null);
    await flush();
    expect(status(controller)).toBe('FATAL_ERROR');
    expect(host.listenerCount('game-exited')).toBe(0);
  });
});
