// Drives a 1 GiB download's worth of progress notices (65,536 of 16 KiB) through the
// built page in Debian's Chromium, with a long news article on screen, and reports the
// page's script time per frame and the frames dropped while the bar moves.
// Usage: node bench/progress-frames.mjs [DIST_DIR...]   (default ui/dist; BENCH_RUNS runs each, 3;
// BENCH_CSS a style sheet added to the page before the notices)
// Several pages (a before and an after) are run in turn, run by run, so that a load
// that changes on a shared machine falls on each of them alike.
import { readFile, mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launcherCsp, servePage } from '../e2e/face-server.mjs';
import { answer, answerUpdateUpToDownload } from '../e2e/host-driver.mjs';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..');
const dists = (process.argv.length > 2 ? process.argv.slice(2) : [join(uiRoot, 'dist')]).map((d) => resolve(d));
const runs = Number(process.env.BENCH_RUNS ?? 3);
const fileServer = 'https://127.0.0.1:8443';
const hostScript = await readFile(join(uiRoot, 'e2e', 'launcher-host.js'), 'utf8');

const chunk = 16384;
const events = 65536;
// 64 notices a frame is 1 MiB a frame, about 60 MB/s: a fast line, delivered the way
// the host's batches arrive (many notices in one script).
const perFrame = 64;

/** A long article (about 15 KB of Markdown) with every construct the panel renders. */
function longArticle() {
  const parts = ['# Temporada de inverno\n'];
  for (let i = 1; i <= 40; i++) {
    parts.push(
      `## Novidade ${i}\n`,
      `O servidor recebeu **melhorias** de desempenho e *ajustes* no equilíbrio das classes. ` +
        `Veja o [anúncio completo](https://example.com/n/${i}) e o código \`/reload ${i}\`.\n`,
      `- Item um da lista ${i}\n- Item dois com *ênfase*\n- Item três com **força**\n1. Primeiro\n2. Segundo\n`,
      `> Citação da equipe número ${i}: obrigado por jogar.\n`,
      '```lua\nfunction onLogin(player)\n  return true\nend\n```\n',
      '---\n',
    );
  }
  return parts.join('\n');
}

function metric(metrics, name) {
  return metrics.find((m) => m.name === name)?.value ?? 0;
}

async function oneRun(context, siteUrl, article) {
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  await page.addInitScript(hostScript);
  const cors = { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' };
  await page.route(`${fileServer}/lunvar_launcher/game_version.json`, (route) =>
    route.fulfill({
      status: 200,
      headers: cors,
      body: JSON.stringify({ version: '1.1.0', download_url: 'https://f/game.zip', hash_sha256: 'c0ffee' }),
    }),
  );
  await page.route(`${fileServer}/lunvar_launcher/news.json`, (route) =>
    route.fulfill({ status: 200, headers: cors, body: JSON.stringify({ content: article }) }),
  );
  await page.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  await page.goto(`${siteUrl}/`);

  const appData = '/home/player/.local/share/com.lunvar.launcher';
  await answer(page, 'plugin:updater|check', null);
  await answer(page, 'read_local_version', { version: '1.0.0', hash_sha256: 'aa' });
  await answer(page, 'is_process_running', false);
  await answerUpdateUpToDownload(page, appData);
  await page.locator('article.md h2').first().waitFor();
  // BENCH_CSS adds a style sheet, for example to take the backdrop blurs out of the
  // figures: headless Chromium without a GPU composites them in software every frame.
  if (process.env.BENCH_CSS) await page.addStyleTag({ content: process.env.BENCH_CSS });

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const before = (await cdp.send('Performance.getMetrics')).metrics;
  const stamps = await page.evaluate(
    ({ events, perFrame, chunk }) =>
      new Promise((done) => {
        const total = events * chunk;
        const stamps = [];
        let sent = 0;
        const frame = (now) => {
          stamps.push(now);
          for (let i = 0; i < perFrame && sent < events; i++) {
            sent++;
            const downloaded = sent * chunk;
            window.__fakeHost.emit('game-download-progress', { downloaded, total, percent: (downloaded / total) * 100 });
          }
          // Two more frames after the last notice, so its drawing is counted too.
          if (sent < events) requestAnimationFrame(frame);
          else requestAnimationFrame((a) => requestAnimationFrame((b) => done([...stamps, a, b])));
        };
        requestAnimationFrame(frame);
      }),
    { events, perFrame, chunk },
  );
  const after = (await cdp.send('Performance.getMetrics')).metrics;
  await page.locator('.action-bar__prog-pct').filter({ hasText: '100%' }).waitFor();
  await page.close();

  const intervals = stamps.slice(1).map((t, i) => t - stamps[i]);
  const frameMs = 1000 / 60;
  const dropped = intervals.reduce((sum, gap) => sum + Math.max(0, Math.round(gap / frameMs) - 1), 0);
  const frames = intervals.length;
  const delta = (name) => (metric(after, name) - metric(before, name)) * 1000;
  return {
    frames,
    scriptMsPerFrame: delta('ScriptDuration') / frames,
    taskMsPerFrame: delta('TaskDuration') / frames,
    styleLayoutMsPerFrame: (delta('RecalcStyleDuration') + delta('LayoutDuration')) / frames,
    dropped,
    longestFrameMs: Math.max(...intervals),
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

for (const dist of dists) {
  await stat(join(dist, 'index.html')).catch(() => {
    throw new Error(`${dist}/index.html is missing: run "npm run build" first`);
  });
}
const sites = await Promise.all(dists.map((dist) => servePage(dist, launcherCsp(fileServer))));
const userDataDir = await mkdtemp(join(tmpdir(), 'lunvar-bench-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1024, height: 680 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const article = longArticle();
const results = dists.map(() => []);
try {
  for (let i = 0; i < runs; i++) {
    for (const [index, dist] of dists.entries()) {
      const r = await oneRun(context, sites[index].url, article);
      results[index].push(r);
      console.log(
        `${dist} run ${i + 1}: ${r.frames} frames, script ${r.scriptMsPerFrame.toFixed(2)} ms/frame, ` +
          `all tasks ${r.taskMsPerFrame.toFixed(2)} ms/frame, style+layout ${r.styleLayoutMsPerFrame.toFixed(2)} ms/frame, ` +
          `${r.dropped} frames dropped, longest frame ${r.longestFrameMs.toFixed(1)} ms`,
      );
    }
  }
} finally {
  await context.close();
  await Promise.all(sites.map((site) => site.close()));
  await rm(userDataDir, { recursive: true, force: true });
}
console.log(`article: ${(article.length / 1024).toFixed(1)} KB of Markdown; ${events} notices, ${perFrame} a frame`);
for (const [index, dist] of dists.entries()) {
  const pick = (key) => median(results[index].map((r) => r[key]));
  console.log(
    `${dist}: median of ${runs}: script ${pick('scriptMsPerFrame').toFixed(2)} ms/frame, ` +
      `all tasks ${pick('taskMsPerFrame').toFixed(2)} ms/frame, style+layout ${pick('styleLayoutMsPerFrame').toFixed(2)} ms/frame, ` +
      `${pick('dropped')} frames dropped over ${pick('frames')} frames`,
  );
}
