// The built page in Debian's Chromium, driven through whole roads by a scripted host:
// every status is reached through the real flows, checked in the drawn page and
// kept as a screenshot in artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launcherCsp, servePage } from './face-server.mjs';
import { answer, answerUpdateUpToDownload, fail, waitForCall } from './host-driver.mjs';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..');
// The page a build folder made (its ctest says which), else the one `npm run build` writes.
const dist = process.env.LUNVAR_PAGE_DIR ?? join(uiRoot, 'dist');
const artifacts = join(uiRoot, 'artifacts');
const fileServer = process.env.LUNVAR_FILE_SERVER_BASE_URL ?? 'https://127.0.0.1:8443';
const hostScript = await readFile(join(uiRoot, 'e2e', 'launcher-host.js'), 'utf8');

const published = {
  version: '1.1.0',
  download_url: 'https://files.example/game-1.1.0.zip',
  hash_sha256: 'c0ffee',
};
const appData = '/home/player/.local/share/com.lunvar.launcher';

let browser;
let userDataDir;
let site;

before(async () => {
  await stat(join(dist, 'index.html')).catch(() => {
    throw new Error(`${dist} is missing: run "npm run build" first`);
  });
  await mkdir(artifacts, { recursive: true });
  userDataDir = await mkdtemp(join(tmpdir(), 'lunvar-e2e-'));
  site = await servePage(dist, launcherCsp(fileServer));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1024, height: 680 },
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  browser = context;
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true });
});

/** Opens the page with a fresh fake host and a file server that answers `gameVersion`. */
async function openLauncher(gameVersion) {
  const page = await browser.newPage();
  // A generous wait: the machine is shared with compilers, and no step here is timed.
  page.setDefaultTimeout(90_000);
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.addInitScript(hostScript);
  const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
  await page.route(`${fileServer}/lunvar_launcher/game_version.json`, (route) =>
    route.fulfill({ status: 200, headers: cors, body: JSON.stringify(gameVersion) }),
  );
  await page.route(`${fileServer}/lunvar_launcher/news.json`, (route) =>
    route.fulfill({ status: 200, headers: cors, body: JSON.stringify({ content: '# Novidades\n\nServidor aberto.' }) }),
  );
  // The web fonts are out of reach here: fail them at once, the fallbacks show.
  await page.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  await page.goto(`${site.url}/`);
  return { page, problems };
}

/** Lets two frames pass, so what was drawn has settled. */
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

/**
 * The properties whose eased change ran on the progress fill now shown, since the
 * recorder was last emptied. A fill that was replaced may still report its own last
 * easing late; only the one on screen counts.
 */
async function fillTransitions(page) {
  return page.evaluate(() => {
    const fill = document.querySelector('.prog-track > .prog-fill');
    return window.__fillTransitions.filter((event) => event.target === fill).map((event) => event.propertyName);
  });
}

/** Presses Tab until the focus is on the element `selector` names; fails after `limit` presses. */
async function tabTo(page, selector, limit = 12) {
  for (let press = 0; press < limit; press++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  assert.fail(`Tab never reached ${selector}`);
}

/** Waits until the status line reads `text`, checks its tone and button, and keeps a screenshot. */
async function expectStatus(page, shot, { text, tone, button }) {
  const status = page.locator('.action-bar__status-text');
  await status.filter({ hasText: text }).waitFor();
  assert.equal(await status.textContent(), text);
  assert.equal(
    await page.locator('.action-bar__status').getAttribute('class'),
    `action-bar__status action-bar__status--${tone}`,
  );
  assert.equal((await page.locator('button.btn').textContent())?.trim(), button);
  // Let the frame settle so the screenshot shows what the player saw.
  await settle(page);
  await page.screenshot({ path: join(artifacts, `launcher-${shot}.png`) });
}

describe('the launcher page in Chromium', () => {
  it('runs the whole road: start, update with progress, play, game exit', async () => {
    const { page, problems } = await openLauncher(published);
    assert.equal(await page.title(), 'Lunvar Launcher');
    assert.equal(await page.locator('html').getAttribute('lang'), 'pt-BR');

    await expectStatus(page, '01-checking-launcher', { text: 'Verificando launcher...', tone: 'loading', button: 'AGUARDE' });
    await answer(page, 'plugin:updater|check', null);

    await expectStatus(page, '02-checking-game', { text: 'Verificando versão do jogo...', tone: 'loading', button: 'AGUARDE' });
    await answer(page, 'read_local_version', { version: '1.0.0', hash_sha256: 'aa' });

    await expectStatus(page, '03-checking-process', { text: 'Verificando processos...', tone: 'loading', button: 'AGUARDE' });
    await answer(page, 'is_process_running', true);

    await expectStatus(page, '04-prompting-kill', { text: 'Aguardando confirmação...', tone: 'loading', button: 'AGUARDE' });
    await answer(page, 'plugin:dialog|message', 'Yes');
    await answer(page, 'kill_game_process', null);

    await answerUpdateUpToDownload(page, appData);
    await expectStatus(page, '05-updating-game-waiting', { text: 'Atualizando jogo...', tone: 'loading', button: 'AGUARDE' });
    assert.equal(await page.locator('.prog-fill--sweep').count(), 1);

    // The first notice replaces the sweep without easing down from its full width.
    await page.evaluate(() => {
      window.__fillTransitions = [];
      document.addEventListener('transitionrun', (event) => {
        if (event.target.classList.contains('prog-fill')) window.__fillTransitions.push(event);
      });
      window.__fakeHost.emit('game-download-progress', { downloaded: 16384, total: 734003200, percent: 0.002 });
    });
    await page.locator('.action-bar__prog-pct').filter({ hasText: '0%' }).waitFor();
    await settle(page);
    assert.equal(await page.locator('.prog-fill--sweep').count(), 0);
    assert.deepEqual(await fillTransitions(page), []);

    // A burst of notices as the host's batches deliver them: every one applies, the last one shows.
    const delivered = await page.evaluate(() => {
      let count = 0;
      const total = 734003200;
      for (let downloaded = 0; downloaded <= 367001600; downloaded += 16384) {
        count += window.__fakeHost.emit('game-download-progress', { downloaded, total, percent: (downloaded / total) * 100 });
      }
      return count;
    });
    assert.ok(delivered > 20000);
    await page.locator('.action-bar__prog-pct').filter({ hasText: '50%' }).waitFor();
    assert.equal(await page.locator('.action-bar__prog-stats').textContent(), '350.0 MB\u00a0/ 700.0 MB50%');
    assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '50');
    await expectStatus(page, '06-updating-game-progress', { text: 'Atualizando jogo...', tone: 'loading', button: 'AGUARDE' });

    // Notices that keep coming for a while bring the speed and the time left beside the label.
    await page.evaluate(() => {
      let downloaded = 367001600;
      window.__stream = setInterval(() => {
        // Kept short of the total however slow the machine is, so a time left remains.
        downloaded = Math.min(downloaded + 262144, 734003200 - 1048576);
        window.__fakeHost.emit('game-download-progress', { downloaded, total: 734003200, percent: (downloaded / 734003200) * 100 });
      }, 50);
    });
    const rate = page.locator('.action-bar__prog-rate');
    await rate.waitFor();
    assert.match(await rate.textContent(), /^\d+\.\d (KB|MB)\/s · \d+ (s|min|h)( \d+ min)? restantes?$/);
    await expectStatus(page, '06a-updating-game-speed', { text: 'Atualizando jogo...', tone: 'loading', button: 'AGUARDE' });
    await page.evaluate(() => clearInterval(window.__stream));

    await answer(page, 'download_game_update', null);
    // The unpacking is a phase of its own: its label, its figures, its bar from zero,
    // a fresh fill that does not ease down from the download's width.
    await waitForCall(page, 'extract_zip');
    await page.evaluate(() => {
      window.__fillTransitions = [];
      window.__fakeHost.emit('game-extract-progress', { written: 157286400, total: 734003200, percent: 21.428571428571427 });
    });
    await page.getByText('Instalando atualização', { exact: true }).waitFor();
    assert.equal(await page.locator('.action-bar__prog-stats').textContent(), '150.0 MB\u00a0/ 700.0 MB21%');
    assert.equal(await page.getByRole('progressbar', { name: 'Instalando atualização' }).getAttribute('aria-valuenow'), '21.428571428571427');
    assert.equal(await page.locator('.action-bar__prog-rate').count(), 0);
    await expectStatus(page, '06b-updating-game-installing', { text: 'Atualizando jogo...', tone: 'loading', button: 'AGUARDE' });
    assert.deepEqual(await fillTransitions(page), []);
    await answer(page, 'extract_zip', null);
    await answer(page, 'write_local_version', null);
    await expectStatus(page, '07-ready', { text: 'Pronto para jogar', tone: 'ok', button: 'JOGAR' });
    assert.equal(await page.locator('.action-bar__ver-val').textContent(), '1.1.0');
    assert.equal(await page.evaluate(() => window.__fakeHost.listenerCount('game-download-progress')), 0);
    assert.equal(await page.evaluate(() => window.__fakeHost.listenerCount('game-extract-progress')), 0);

    await page.getByRole('button', { name: 'JOGAR' }).click();
    await answer(page, 'plugin:path|resolve_directory', appData);
    await answer(page, 'plugin:path|join', `${appData}/cliente/otclient.exe`);
    await waitForCall(page, 'launch_game');
    await expectStatus(page, '08-launching-game', { text: 'Iniciando o jogo...', tone: 'loading', button: 'AGUARDE' });
    await answer(page, 'launch_game', null);

    await expectStatus(page, '09-game-running', { text: 'Jogo em execução', tone: 'ok', button: 'JOGANDO' });
    assert.equal(await page.locator('#root > div').getAttribute('class'), 'launcher launcher--bg');
    assert.equal(await page.getByRole('button', { name: 'JOGANDO' }).isDisabled(), true);

    assert.equal(await page.evaluate(() => window.__fakeHost.emit('game-exited', null)), 1);
    await expectStatus(page, '10-ready-after-exit', { text: 'Pronto para jogar', tone: 'ok', button: 'JOGAR' });
    assert.equal(await page.locator('#root > div').getAttribute('class'), 'launcher');

    const calls = await page.evaluate(() => window.__fakeHost.calls);
    const download = calls.find((call) => call.name === 'download_game_update');
    assert.deepEqual(download.args, {
      url: published.download_url,
      destPath: `${appData}/game.zip`,
      expectedSha256: 'c0ffee',
    });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('shows the launcher update, its failure, and repair into an outdated READY', async () => {
    const { page, problems } = await openLauncher(published);
    await answer(page, 'plugin:updater|check', { rid: 4, version: '0.2.0', currentVersion: '0.1.3' });
    await waitForCall(page, 'plugin:updater|download_and_install');
    await expectStatus(page, '11-updating-launcher', { text: 'Atualizando launcher...', tone: 'loading', button: 'AGUARDE' });
    assert.equal(await page.locator('.action-bar__prog-note').textContent(), 'O aplicativo será reiniciado em breve');

    await fail(page, 'plugin:updater|download_and_install', 'Download request failed with status: 503 Service Unavailable');
    await expectStatus(page, '12-fatal-error', { text: 'Erro crítico', tone: 'error', button: 'REPARAR' });
    assert.equal(
      await page.locator('.action-bar__err-msg').textContent(),
      'Falha ao atualizar o launcher: Download request failed with status: 503 Service Unavailable',
    );

    // The whole error can be selected, and copied with its log from the keyboard.
    assert.equal(await page.locator('.action-bar__err-msg').evaluate((p) => getComputedStyle(p).userSelect), 'text');
    await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url });
    await tabTo(page, '.action-bar__err-copy');
    await page.keyboard.press('Enter');
    await page.getByText('Detalhes copiados').waitFor();
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      'Falha ao atualizar o launcher: Download request failed with status: 503 Service Unavailable\n\n' +
        'Falha ao atualizar o launcher: Download request failed with status: 503 Service Unavailable',
    );

    await page.getByRole('button', { name: 'REPARAR' }).click();
    await answer(page, 'read_local_version', { version: '1.0.0', hash_sha256: 'aa' });
    await answer(page, 'is_process_running', true);
    await answer(page, 'plugin:dialog|message', 'No');
    await expectStatus(page, '13-ready-outdated', { text: 'Versão desatualizada', tone: 'warn', button: 'JOGAR' });
    assert.equal(await page.locator('.action-bar__ver-badge').textContent(), 'desatualizado');
    const checks = (await page.evaluate(() => window.__fakeHost.calls)).filter((c) => c.name === 'plugin:updater|check');
    assert.equal(checks.length, 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('goes from READY to JOGANDO with the keyboard alone', async () => {
    const { page, problems } = await openLauncher(published);
    await answer(page, 'plugin:updater|check', null);
    await answer(page, 'read_local_version', { version: published.version, hash_sha256: 'c0ffee' });
    await page.getByText('Pronto para jogar').waitFor();
    // The status line is a polite live region, so each change is announced.
    assert.equal(await page.locator('.action-bar__status-text').getAttribute('role'), 'status');

    await tabTo(page, 'button.btn');
    const ring = await page.locator('button.btn').evaluate((button) => {
      const style = getComputedStyle(button);
      return [button.matches(':focus-visible'), style.outlineStyle, style.outlineColor, style.outlineWidth];
    });
    assert.deepEqual(ring, [true, 'solid', 'rgb(59, 130, 246)', '2px']);
    await expectStatus(page, '14-keyboard-focus', { text: 'Pronto para jogar', tone: 'ok', button: 'JOGAR' });

    // Escape has nothing to close: the launcher stays where it is, focus included.
    await page.keyboard.press('Escape');
    await settle(page);
    assert.equal(await page.locator('.action-bar__status-text').textContent(), 'Pronto para jogar');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'JOGAR');

    await page.keyboard.press('Enter');
    await answer(page, 'plugin:path|resolve_directory', appData);
    await answer(page, 'plugin:path|join', `${appData}/cliente/otclient.exe`);
    await answer(page, 'launch_game', null);
    await expectStatus(page, '15-keyboard-playing', { text: 'Jogo em execução', tone: 'ok', button: 'JOGANDO' });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
