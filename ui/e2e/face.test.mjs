// The launcher page's face in Debian's Chromium: the built page served with the
// host's content security policy, a scripted fake host, the news and version
// documents answered in place of the file server, and the fonts service offline.
// Screenshots of each main state go to ui/artifacts/.
// Functions handed to page.evaluate and addInitScript run in the page:
/* global window, document, getComputedStyle, requestAnimationFrame */
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launcherCsp, serveElsewhere, servePage } from './face-server.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
// The page a build folder made (its ctest says which), else the one `npm run build` writes.
const dist = process.env.LUNVAR_PAGE_DIR ?? join(ui, 'dist');
const artifacts = join(ui, 'artifacts');

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const LAUNCH = Date.parse('2026-06-03T19:00:00-03:00');
const COUNTING = LAUNCH - ((12 * 24 + 5) * 3600 + 7 * 60 + 9) * 1000; // 12d 05h 07m 09s before
const LIVE = LAUNCH + 20_000;
const AFTER_HIDE = LAUNCH + 61_000;

const NEWS = `# Temporada 3: Marés de Lunvar

Bem-vindo à **nova temporada**! As marés subiram e trouxeram *criaturas* antigas.

## Novidades

- Nova ilha: **Vharos**, com três masmorras
- Sistema de \`forja\` refeito
- Correções de equilíbrio nas vocações

### Manutenção

> Os servidores ficam fora do ar às 04:00 para a manutenção semanal.

\`\`\`ini
[cliente]
versao = 1.4.2
\`\`\`

Leia as [notas completas](https://lunvar.example/notas) ou fale com a equipe.

---

1. Baixe a atualização
2. Entre no jogo
`;

// The file server's base URL is baked into the page script at build time.
function builtFileServer() {
  const assets = join(dist, 'assets');
  for (const name of readdirSync(assets).filter((file) => file.endsWith('.js'))) {
    const match = /["'`](https?:\/\/[^"'`]+)["'`]\.replace\(/.exec(readFileSync(join(assets, name), 'utf8'));
    if (match) return match[1];
  }
  return process.env.LUNVAR_FILE_SERVER_BASE_URL ?? 'https://127.0.0.1:8443';
}

// Runs in the page before its own script: a scripted window.__lunvar.
function installFakeHost(scenario) {
  const listeners = new Map();
  const pending = new Promise(() => {});
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload, id: 1 });
  };
  window.__hostCalls = [];
  window.__lunvar = {
    invoke(name, args = {}) {
      window.__hostCalls.push(name);
      switch (name) {
        case 'plugin:updater|check':
          return Promise.resolve(null);
        case 'read_local_version':
          if (scenario.localHold) return pending;
          if (scenario.localError) return Promise.reject(scenario.localError);
          return Promise.resolve(scenario.local);
        case 'plugin:path|resolve_directory':
          return Promise.resolve('/home/jogador/.local/share/com.lunvar.launcher');
        case 'plugin:path|join':
          return Promise.resolve(args.paths.join('/'));
        case 'is_process_running':
          return Promise.resolve(false);
        case 'delete_game_folder':
          return Promise.resolve(null);
        case 'download_game_update':
          setTimeout(() => {
            for (const progress of scenario.progress ?? []) emit('game-download-progress', progress);
          }, 0);
          return pending;
        case 'launch_game':
          return Promise.resolve(null);
        default:
          return Promise.reject(`comando desconhecido: ${name}`);
      }
    },
    listen(event, handler) {
      const handlers = listeners.get(event) ?? new Set();
      handlers.add(handler);
      listeners.set(event, handlers);
      return Promise.resolve(() => handlers.delete(handler));
    },
  };
}

describe('launcher face in Chromium', () => {
  let page;
  let context;
  let userDataDir;
  let server;
  let elsewhere;
  let fileServer;
  const fontRequests = [];
  let newsRequests = 0;

  before(async () => {
    assert.ok(existsSync(join(dist, 'index.html')), 'build the page first: npm run build');
    mkdirSync(artifacts, { recursive: true });
    fileServer = builtFileServer();
    server = await servePage(dist, launcherCsp(fileServer));
    elsewhere = await serveElsewhere();
    userDataDir = mkdtempSync(join(tmpdir(), 'lunvar-face-'));
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_FLAGS,
      viewport: { width: 1024, height: 680 },
      deviceScaleFactor: 1,
    });
    // The font service is unreachable here, as on a machine without network.
    await context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) => {
      fontRequests.push(route.request().url());
      return route.abort('internetdisconnected');
    });
  });

  after(async () => {
    await context?.close();
    await server?.close();
    await elsewhere?.close();
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  /** Opens the page at a fixed clock with the given host and documents. */
  async function open({ now = COUNTING, host = {}, news = { body: { content: NEWS } }, published, prepare } = {}) {
    await page?.close();
    page = await context.newPage();
    await page.clock.setFixedTime(now);
    await page.addInitScript(installFakeHost, {
      local: { version: '1.4.2', hash_sha256: 'ab'.repeat(32) },
      ...host,
    });
    await page.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
      });
    });
    const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
    newsRequests = 0;
    await page.route(`${fileServer}/lunvar_launcher/news.json`, (route) => {
      newsRequests += 1;
      if (news.hold) return undefined; // never answered: the skeleton stays
      return route.fulfill({ status: news.status ?? 200, headers: cors, body: JSON.stringify(news.body ?? null) });
    });
    await page.route(`${fileServer}/lunvar_launcher/game_version.json`, (route) =>
      route.fulfill({
        headers: cors,
        body: JSON.stringify(
          published ?? { version: '1.4.2', download_url: `${fileServer}/jogo.zip`, hash_sha256: 'ab'.repeat(32) },
        ),
      }),
    );
    if (prepare) {
      // A page whose script is held never fires its load event: the test waits for what it needs.
      await prepare(page);
      await page.goto(server.url, { waitUntil: 'commit' });
    } else {
      await page.goto(server.url);
    }
    return page;
  }

  const shoot = (name) => page.screenshot({ path: join(artifacts, `face-${name}.png`), animations: 'disabled' });
  const style = (selector, property) =>
    page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name), property);

  it('READY with news and the counting band: tokens, metrics and fonts falling back offline', async () => {
    await open();
    await page.getByText('Pronto para jogar').waitFor();
    await page.locator('.news__reading h1').waitFor();
    await shoot('ready-counting');

    assert.equal(await style('body', 'background-color'), 'rgb(7, 11, 18)');
    assert.equal(await style('.launcher', 'background-color'), 'rgb(7, 11, 18)');
    assert.equal(
      await style('.btn--play', 'background-image'),
      'linear-gradient(160deg, rgb(37, 99, 235), rgb(59, 130, 246) 55%, rgb(96, 165, 250))',
    );
    assert.equal(await style('.md h2', 'color'), 'rgb(59, 130, 246)');
    assert.equal(await style('.launch-band__digit', 'color'), 'rgb(232, 192, 96)');
    // A news link keeps the engine's own link colour.
    assert.equal(await style('.md a', 'color'), 'rgb(0, 0, 238)');

    const box = async (selector) => (await page.locator(selector).first().boundingBox()).height;
    assert.equal(await box('.header'), 65);
    assert.equal(await box('.action-bar__lower'), 72);
    assert.equal(await box('.btn'), 48);
    assert.equal(await box('.header__logo'), 45);
    // The window never scrolls.
    assert.deepEqual(
      await page.evaluate(() => [document.documentElement.scrollHeight, document.documentElement.clientHeight]),
      [680, 680],
    );

    assert.deepEqual(await page.locator('.launch-band__digit').allTextContents(), ['12', '05', '07', '09']);
    // Upper case is a matter of display only.
    assert.equal(await page.locator('.news__eyebrow').textContent(), 'Novidades');
    assert.equal(await page.locator('.news__eyebrow').evaluate((element) => element.innerText), 'NOVIDADES');

    // The three families are asked for with swap, never arrive, and the fallbacks stand in.
    assert.ok(fontRequests.some((url) => url.includes('family=Barlow+Condensed') && url.includes('display=swap')));
    assert.match(await style('.btn', 'font-family'), /^"Barlow Condensed", "Segoe UI", system-ui, sans-serif$/);
    assert.match(await style('body', 'font-family'), /^"IBM Plex Sans", "Segoe UI"/);
    assert.match(await style('.md code', 'font-family'), /^"IBM Plex Mono", Consolas, monospace$/);
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    for (const selector of ['.btn', '.md p', '.md pre code']) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      for (const font of fonts) {
        assert.doesNotMatch(font.familyName, /Barlow|Plex|Serif/, `${selector} drew with ${font.familyName}`);
      }
    }
    await cdp.detach();
  });

  it('refuses a news image from another origin and shows a relative one', async () => {
    const content = `![remota](${elsewhere.url}/remota.svg) ![local](/lunvar.svg)`;
    await open({ news: { body: { content } } });
    const local = page.locator('.md img[alt="local"]');
    await local.waitFor();
    await page.waitForFunction(() => document.querySelector('.md img[alt="local"]').complete);
    await page.waitForFunction(() => window.__violations.length > 0);
    assert.ok((await local.evaluate((image) => image.naturalWidth)) > 0);
    assert.equal(await page.locator('.md img[alt="remota"]').evaluate((image) => image.naturalWidth), 0);
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(violations.some((v) => v.directive === 'img-src' && v.blocked.startsWith(elsewhere.url)));
    assert.deepEqual(elsewhere.requests, []);
  });

  it('shows the live band at the launch minute and none after it', async () => {
    await open({ now: LIVE });
    await page.getByText('Pronto para jogar').waitFor();
    await page.getByText('SERVIDOR NO AR').waitFor();
    assert.equal(await style('.launch-band__live-text', 'color'), 'rgb(34, 197, 94)');
    await shoot('ready-live');

    await open({ now: AFTER_HIDE });
    await page.getByText('Pronto para jogar').waitFor();
    assert.equal(await page.locator('.launch-band').count(), 0);
  });

  it('draws the skeleton while checking, and the update progress', async () => {
    await open({ host: { localHold: true }, news: { hold: true } });
    const skeleton = page.getByLabel('Carregando novidades');
    await skeleton.waitFor();
    assert.equal(await skeleton.locator(':scope > div').count(), 13);
    assert.equal(await style('.sk--h2', 'height'), '20px');
    assert.equal(await style('.sk', 'animation-name'), 'shimmer');
    await shoot('checking-game');

    await open({
      host: { local: { version: '1.4.1', hash_sha256: 'cd'.repeat(32) }, progress: [{ downloaded: 301989888, total: 719323136, percent: 41.98 }] },
    });
    await page.getByText('Baixando atualização').waitFor();
    await page.locator('.action-bar__prog-pct').waitFor();
    assert.equal(await style('.prog-fill', 'transition'), 'width 0.15s ease-out');
    await shoot('updating-game');
  });

  it('shows a fatal error with the failure notice, and a scrolling log of six lines', async () => {
    await open({ host: { localError: "Falha ao ler 'version.json': acesso negado (os error 5)" }, news: { status: 404 } });
    await page.getByText('Erro crítico').waitFor();
    await page.getByText('Não foi possível carregar as novidades.').waitFor();
    assert.equal(await style('.btn--repair', 'background-image'), 'linear-gradient(160deg, rgb(185, 28, 28), rgb(239, 68, 68))');
    await shoot('fatal-error');

    // Repair runs the version check again but never the news fetch.
    await page.getByRole('button', { name: 'REPARAR' }).click();
    await page.waitForFunction(() => window.__hostCalls.filter((name) => name === 'read_local_version').length === 2);
    await page.getByText('Erro crítico').waitFor();
    assert.equal(newsRequests, 1);
    assert.equal(await page.getByText('Não foi possível carregar as novidades.').count(), 1);

    // Six log lines of 10 px at line height 1.5 need 90 px; the block shows 60 and scrolls.
    const sizes = await page.evaluate(() => {
      const logs = document.createElement('pre');
      logs.className = 'action-bar__err-logs';
      logs.textContent = ['um', 'dois', 'três', 'quatro', 'cinco', 'seis'].join('\n');
      document.querySelector('.action-bar__error-block').append(logs);
      return [logs.clientHeight, logs.scrollHeight];
    });
    assert.deepEqual(sizes, [60, 90]);
  });

  it('dims the whole page while the game runs', async () => {
    await open();
    await page.getByRole('button', { name: 'JOGAR' }).click();
    await page.getByText('Jogo em execução').waitFor();
    assert.ok(await page.locator('.launcher').evaluate((root) => root.classList.contains('launcher--bg')));
    assert.equal(await style('.launcher', 'transition'), 'filter 0.5s');
    // The dimming eases in; the picture is taken once it has settled.
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('.launcher')).filter === 'brightness(0.65) saturate(0.7)',
    );
    assert.equal(await style('.btn--running', 'cursor'), 'not-allowed');
    await shoot('game-running');
  });
  describe('the first frame', () => {
    /** Holds back every request to `pattern` until `release(pattern)`; returns the release. */
    function holder(target) {
      const held = new Map();
      return {
        async hold(pattern) {
          held.set(pattern, []);
          await target.route(pattern, (route) => {
            held.get(pattern).push(route);
          });
        },
        async release(pattern, respond = (route) => route.continue()) {
          await target.unroute(pattern);
          for (const route of held.get(pattern)) await respond(route);
        },
      };
    }

    // Watches, from before the document is parsed, every layout shift and every element that
    // leaves the page, and keeps the page's errors (a failed hydration reports itself as one).
    function watchPage() {
      window.__shifts = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.__shifts.push({
            value: entry.value,
            sources: entry.sources.map((source) => source.node?.className ?? String(source.node)),
          });
        }
      }).observe({ type: 'layout-shift', buffered: true });
      window.__errors = [];
      window.addEventListener('error', (event) => window.__errors.push(String(event.message)));
    }

    // The page's own script (its later chunk, the news renderer, is left alone).
    const SCRIPT = /\/assets\/index-[^/]*\.js$/;
    const FIRST_FRAME = ['.launcher', '.header', '.header__logo', '.launcher__main', '.news', '.news__header',
      '.news__scroll', '.skeleton', '.action-bar', '.action-bar__lower', '.action-bar__status-text', '.btn'];

    it('is painted from the document alone, before any script, with its own rules', async () => {
      const gate = holder(context);
      await open({ now: AFTER_HIDE, prepare: () => gate.hold(SCRIPT) });
      await page.locator('.launcher').waitFor();
      await page.waitForFunction(() => document.querySelector('.header__logo').complete);
      assert.equal(await page.locator('.skeleton > div').count(), 13);
      assert.equal(await page.locator('.action-bar__status-text').textContent(), 'Iniciando...');
      assert.equal(await page.locator('.btn').textContent(), 'AGUARDE');
      assert.ok(await page.locator('.btn').isDisabled());
      assert.equal(await page.locator('.launch-band').count(), 0);
      assert.ok((await page.locator('.header__logo').evaluate((logo) => logo.naturalWidth)) > 0);
      assert.equal(await page.evaluate(() => window.__hostCalls.length), 0, 'no script has run');
      // No style sheet is fetched: the rules come with the document.
      assert.deepEqual(await page.evaluate(() => [...document.styleSheets].filter((sheet) => sheet.href).length), 0);
      const box = async (selector) => (await page.locator(selector).boundingBox()).height;
      assert.equal(await box('.header'), 65);
      assert.equal(await box('.action-bar__lower'), 72);
      assert.equal(await style('body', 'background-color'), 'rgb(7, 11, 18)');
      const whole = await page.screenshot({ animations: 'disabled' });
      await shoot('first-frame');

      // The head's rules alone draw the same frame: the whole sheet after the markup adds nothing to it.
      await page.evaluate(() => {
        document.querySelector('body > style').sheet.disabled = true;
      });
      const alone = await page.screenshot({ animations: 'disabled' });
      assert.ok(alone.equals(whole), "the first frame differs when drawn by the head's rules alone");
      await gate.release(SCRIPT);
    });

    it('is taken over by the script with the same elements, no error and no layout shift', async () => {
      const gate = holder(context);
      let newsGate;
      const news = `${fileServer}/lunvar_launcher/news.json`;
      // The local record is never answered: the launcher stays checking, so every change seen is
      // the takeover's or the news's (READY's version row moves the status line, as it always has).
      await open({
        now: AFTER_HIDE,
        host: { localHold: true },
        prepare: async (opened) => {
          await opened.addInitScript(watchPage);
          await gate.hold(SCRIPT);
          // Over the page's own answer, which was routed first.
          newsGate = holder(opened);
          await newsGate.hold(news);
        },
      });
      await page.locator('.launcher').waitFor();
      await page.evaluate((selectors) => {
        window.__firstFrame = selectors.map((selector) => document.querySelector(selector));
      }, FIRST_FRAME);
      await gate.release(SCRIPT);
      await page.getByText('Verificando versão do jogo...').waitFor();
      const kept = await page.evaluate(
        (selectors) => selectors.filter((selector, i) => document.querySelector(selector) !== window.__firstFrame[i]),
        FIRST_FRAME,
      );
      assert.deepEqual(kept, [], 'these elements were drawn again instead of taken over');
      assert.deepEqual(await page.evaluate(() => window.__errors), []);

      // The news replaces the skeleton in the same place.
      await newsGate.release(news, (route) =>
        route.fulfill({ headers: { 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify({ content: NEWS }) }),
      );
      await page.locator('.news__reading h1').waitFor();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.deepEqual(await page.evaluate(() => window.__shifts), []);
    });
    // The document cannot know the player's clock, so the band comes with the script and moves
    // the news down by its height on a start before the hide instant. Measured here, and kept to
    // that one move: nothing else of the frame moves with it.
    it('measures what the countdown band moves when it arrives with the script', async (t) => {
      const gate = holder(context);
      await open({
        now: COUNTING,
        host: { localHold: true },
        news: { hold: true },
        prepare: async (opened) => {
          await opened.addInitScript(watchPage);
          await gate.hold(SCRIPT);
        },
      });
      await page.locator('.skeleton').waitFor();
      const before = (await page.locator('.news').boundingBox()).y;
      await gate.release(SCRIPT);
      await page.locator('.launch-band').waitFor();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const moved = (await page.locator('.news').boundingBox()).y - before;
      const band = (await page.locator('.launch-band').boundingBox()).height;
      const shifts = await page.evaluate(() => window.__shifts);
      t.diagnostic(`countdown band: the news moved ${moved} px, layout shift score ${shifts.reduce((sum, s) => sum + s.value, 0).toFixed(4)}`);
      assert.equal(moved, band);
      assert.deepEqual(shifts.flatMap((shift) => shift.sources), ['launcher__main']);
    });
  });
});
