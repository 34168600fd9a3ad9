#!/usr/bin/env python3
"""The launcher's window against a bare WebKitGTK window with an empty page, paired run by run on
fresh Xvfb displays, with nginx over HTTPS on 127.0.0.1 as the file server and a current game
installed in a temporary data folder (the end-to-end test launcher, whose settings point there).

  start    first paint: the engine's first non-empty paint, its first contentful paint entry (the
           one paint signal WebKit gives a page; the bare page holds one full stop so that it has
           one), from the process's start, for both windows (goal: within 1.10x of the bare
           window; the first contentful paint's goal, 1.15x, is read on the same figure), and
           beside it the old measure, two frames after the load event; time to JOGAR (the action
           button enabled with the game current, from the process's start; goal: within 1.25x of
           the bare window's first paint) and where that time goes (performance marks and
           resource timings of the page, the logo's decode); memory (PSS of the launcher and its WebKit processes) at READY
           against the bare window at rest (goal: within 25 MiB) and while the demo game runs.
  progress the progress road: a 1 GiB download's progress events through the real window. Every
           event must reach the page, in order; reports events a second reaching the page, how
           often the page drew (at most once a frame) and its script time a frame.

Usage: bench/window.py [--build DIR] [--runs N] [--rows] [--progress-mib N] [--launcher L] [start] [progress]
  --rows also prints one "BENCH-ROW<TAB>figure<TAB>ours<TAB>peer<TAB>ratio<TAB>goal<TAB>met" line
  a figure, for bench/all.sh. Defaults: build/, 5 runs, both parts.
"""
import argparse
import fcntl
import hashlib
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import e2e  # noqa: E402  (its file server, display and publishing helpers)

SETTLE_S = 3.0  # after READY (or the bare window's paint) before memory is read

START_PROBE = r"""
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frames = (n) => new Promise((r) => { const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); });
const epoch = () => performance.timeOrigin + performance.now();
const $ = (sel) => document.querySelector(sel);
const status = () => $('.action-bar__status-text')?.textContent ?? null;
const until = (pred) => new Promise((resolve) => {
  if (pred()) return resolve(false);
  const mo = new MutationObserver(() => { if (pred()) { mo.disconnect(); resolve(true); } });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
});
const failures = [];
await frames(2);
const paintedAt = epoch();
const jogar = () => { const b = $('.action-bar .btn'); return b && !b.disabled && b.textContent === 'JOGAR' && status() === 'Pronto para jogar'; };
const seen = await until(jogar);
// Seen being drawn, or already drawn when the probe began: then the READY mark (at most a frame early).
const readyMark = performance.getEntriesByName('lunvar:READY')[0];
const jogarAt = seen || !readyMark ? epoch() : performance.timeOrigin + readyMark.startTime;
console.log('BENCH-READY');
const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
const nav = performance.getEntriesByType('navigation')[0];
const paints = Object.fromEntries(performance.getEntriesByType('paint').map((p) => [p.name, p.startTime]));
const resources = performance.getEntriesByType('resource').map((r) => ({
  name: r.name.replace(/^app:\/\/launcher/, '').replace(/\?.*/, ''), start: r.startTime, end: r.responseEnd }));
const logo = $('.header__logo');
// The logo's decode on its own: the file the page chose, decoded afresh from its bytes.
const logoBytes = await (await fetch(logo.currentSrc || logo.src)).blob();
const t0 = performance.now();
(await createImageBitmap(logoBytes)).close();
const logoDecodeMs = performance.now() - t0;
await sleep(@SETTLE_MS@);
$('.action-bar .btn').click();
await until(() => status() === 'Jogo em execução');
console.log('BENCH-RUNNING');
await until(() => status() === 'Pronto para jogar');
return { failures, origin: performance.timeOrigin, paintedAt, jogarAt, marks, paints, resources, logoDecodeMs,
  logo: { drawn: [logo.width, logo.height], decoded: [logo.naturalWidth, logo.naturalHeight], dpr: devicePixelRatio },
  nav: nav ? { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive,
               domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd } : null };
"""

PROGRESS_PROBE = r"""
const failures = [];
const $ = (sel) => document.querySelector(sel);
const status = () => $('.action-bar__status-text')?.textContent ?? null;
let events = 0, firstDownloaded = null, lastDownloaded = -1, outOfOrder = 0, total = null, first = null, last = null;
let batch = null;
const batches = [];  // [start, end, count] of each delivery: the events of one host script
await window.__lunvar.listen('game-download-progress', (e) => {
  const now = performance.now();
  const p = e.payload;
  if (p.downloaded <= lastDownloaded) outOfOrder++;
  firstDownloaded ??= p.downloaded;
  lastDownloaded = p.downloaded;
  total = p.total;
  events++;
  first ??= now;
  last = now;
  if (!batch) { batch = [now, now, 0]; batches.push(batch); queueMicrotask(() => { batch = null; }); }
  batch[1] = now;
  batch[2]++;
});
// The action bar's figures change only when the page draws; each drawing is one observer call.
const draws = [];
while (!$('.action-bar')) await new Promise((r) => requestAnimationFrame(r));
new MutationObserver(() => draws.push(performance.now()))
  .observe($('.action-bar'), { subtree: true, childList: true, attributes: true, characterData: true });
const frameStarts = [];
let downloading = true;
const tick = (t) => { frameStarts.push(performance.now()); if (downloading) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const end = Date.now() + @TIMEOUT_MS@;
while (!(total !== null && lastDownloaded === total) && Date.now() < end && status() !== 'Erro crítico') {
  await new Promise((r) => setTimeout(r, 50));
}
downloading = false;
if (status() === 'Erro crítico') failures.push('the update failed: ' + $('.action-bar__err-msg')?.textContent);
if (total === null || lastDownloaded !== total) failures.push(`the last event reached ${lastDownloaded} of ${total}`);
if (outOfOrder) failures.push(`${outOfOrder} events out of order`);
// Per frame: the drawings in it, and the page's script time: its share of each delivery (the
// span of the events' handlers) plus the drawing (from the frame's start to the figures' change).
const perFrame = [];
for (let i = 0; i + 1 < frameStarts.length; i++) {
  const [a, b] = [frameStarts[i], frameStarts[i + 1]];
  const inFrame = draws.filter((d) => d >= a && d < b);
  const deliveries = batches.filter(([s]) => s >= a && s < b)
    .reduce((sum, [s, e, n]) => sum + (n > 1 ? ((e - s) * n) / (n - 1) : 0), 0);
  perFrame.push({ draws: inFrame.length, script: deliveries + (inFrame.length ? inFrame[inFrame.length - 1] - a : 0),
                  interval: b - a });
}
const sorted = (xs) => [...xs].sort((x, y) => x - y);
const pct = (xs, q) => { const s = sorted(xs); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * q))] : null; };
const scripts = perFrame.map((f) => f.script), intervals = perFrame.map((f) => f.interval);
return { failures, events, firstDownloaded, total, seconds: (last - first) / 1000, batches: batches.length,
         frames: perFrame.length, draws: draws.length, maxDrawsPerFrame: Math.max(0, ...perFrame.map((f) => f.draws)),
         framesWithTwoDraws: perFrame.filter((f) => f.draws > 1).length,
         scriptMedianMs: pct(scripts, 0.5), scriptP95Ms: pct(scripts, 0.95),
         frameMedianMs: pct(intervals, 0.5), frameP95Ms: pct(intervals, 0.95), frameMaxMs: pct(intervals, 1) };
"""


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def game_pids(folder):
    """The demo game's processes: whatever runs a program from under `folder`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{entry}/exe").startswith(folder + os.sep):
                found.append(int(entry))
        except OSError:
            pass
    return found


def tree_pss(pid, leave_out=()):
    """PSS in MiB of a process tree by process name, leaving out what `leave_out` names."""
    by_name = {}
    for p in descendants(pid):
        name = comm(p)
        if name in leave_out or name in ("bwrap", "xdg-dbus-proxy"):
            continue
        by_name[name] = by_name.get(name, 0) + pss_kib(p) / 1024
    return by_name


class Run:
    """One process, its output lines taken with the time they arrived."""

    def __init__(self, cmd, env):
        self.spawned_ms = time.time() * 1000
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace", start_new_session=True)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_line(self, prefix, timeout=120):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if line.startswith(prefix) or f" {prefix}" in line:
                        return line
                if not self.reader.is_alive() or time.monotonic() > end:
                    tail = "\n".join(self.lines[-20:])
                    raise RuntimeError(f"no {prefix!r} from {self.proc.args[0]}:\n{tail}")
                self.cond.wait(0.2)

    def end(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.reader.join(timeout=5)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        self.end(timeout=20)


class Bench:
    def __init__(self, build):
        self.build = build
        cache = open(os.path.join(build, "CMakeCache.txt")).read()
        port = next(int(line.split("=", 1)[1]) for line in cache.splitlines() if line.startswith("LUNVAR_E2E_PORT:"))
        subprocess.run(["cmake", "--build", build, "--target", "lunvar-launcher-e2e", "lunvar-cli", "lunvar-publish",
                        "lunvar-demo-game", "bench_bare_window"], check=True, stdout=subprocess.DEVNULL)
        prog = lambda *p: os.path.join(build, *p)  # noqa: E731
        self.args = types.SimpleNamespace(
            launcher=prog("tests", "e2e", "lunvar-launcher-e2e"), cli=prog("tools", "cli", "lunvar-cli"),
            publish=prog("tools", "publish", "lunvar-publish"), game=prog("tools", "demo", "game", "otclient.exe"),
            keys=prog("tests", "e2e", "keys"), port=port, road="bench",
            artifacts=os.path.join(tempfile.gettempdir(), "lunvar-bench-window"))
        self.bare = prog("bench", "startup", "bench_bare_window")

    def world(self):
        return e2e.World(self.args)

    def probe_file(self, w, name, text):
        path = os.path.join(w.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def start(self, runs):
        w = self.world()
        try:
            w.publish_news()
            w.publish_game("1.0.0")
            w.install_with_cli("1.0.0")
            w.serve(rate="0")
            probe = self.probe_file(w, "start.js", START_PROBE.replace("@SETTLE_MS@", str(int(SETTLE_S * 1000))))
            env = dict(w.env, LUNVAR_TEST_PROBE=probe)
            ours, bare = [], []
            self._launcher_run(w, env)  # warm the page cache for both
            self._bare_run(w.env)
            for _ in range(runs):
                bare.append(self._bare_run(w.env))
                ours.append(self._launcher_run(w, env))
            return ours, bare
        finally:
            w.close()

    def _bare_run(self, env):
        run = Run([self.bare, "--stay"], env)
        try:
            origin, painted, fcp = map(float, run.wait_line("PAINTED-AT-MS:").split()[-3:])
            time.sleep(SETTLE_S)
            return {"paint": painted - run.spawned_ms, "fcp": fcp - run.spawned_ms, "nav": origin - run.spawned_ms,
                    "pss": tree_pss(run.proc.pid)}
        finally:
            run.stop()

    def _launcher_run(self, w, env):
        run = Run([self.args.launcher], env)
        try:
            run.wait_line("BENCH-READY")
            time.sleep(SETTLE_S - 0.5)
            ready = tree_pss(run.proc.pid)
            run.wait_line("BENCH-RUNNING")
            time.sleep(SETTLE_S)
            game = game_pids(w.tmp)
            running = tree_pss(run.proc.pid, leave_out=[comm(p) for p in game])
            for p in game:
                os.kill(p, signal.SIGTERM)
            line = run.wait_line("PROBE-RESULT: ")
            run.end()
        finally:
            run.stop()
        result = json.loads(line[len("PROBE-RESULT: "):])
        if result["failures"]:
            raise RuntimeError(f"launcher run failed: {result['failures']}")
        fcp = result["paints"].get("first-contentful-paint")
        if fcp is None:
            raise RuntimeError("the launcher's page reported no first contentful paint")
        result.update(paint=result["paintedAt"] - run.spawned_ms, jogar=result["jogarAt"] - run.spawned_ms,
                      fcp=result["origin"] + fcp - run.spawned_ms, pss=ready, pss_running=running,
                      spawned=run.spawned_ms)
        return result

    def progress(self, size_mib=1024):
        w = self.world()
        try:
            w.publish_news()
            os.makedirs(w.www, exist_ok=True)
            archive = os.path.join(w.www, "game-2.0.0.zip")
            block = os.urandom(8 << 20)
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
                z.writestr("otclient.exe", open(self.args.game, "rb").read())
                for i in range(size_mib // 8):
                    z.writestr(f"data/part{i:04}.bin", block[i:] + block[:i])
            digest = hashlib.sha256()
            with open(archive, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
            with open(os.path.join(w.www, "game_version.json"), "w") as f:
                json.dump({"version": "2.0.0", "download_url": f"{w.base_url}/lunvar_launcher/game-2.0.0.zip",
                           "hash_sha256": digest.hexdigest()}, f)
            w.serve(rate="0")
            probe = self.probe_file(w, "progress.js", PROGRESS_PROBE.replace("@TIMEOUT_MS@", "600000"))
            run = Run([self.args.launcher], dict(w.env, LUNVAR_TEST_PROBE=probe))
            try:
                line = run.wait_line("PROBE-RESULT: ", timeout=700)
            finally:
                run.stop()
            return json.loads(line[len("PROBE-RESULT: "):])
        finally:
            w.close()


def row(rows, figure, ours, peer, ratio, goal, met):
    rows.append((figure, ours, peer, ratio, goal, met))


def report_start(ours, bare, rows):
    m = lambda key, xs: median([x[key] for x in xs])  # noqa: E731
    # The engine's first non-empty paint of each window (its first contentful paint entry), and the
    # old measure beside it: two frames after the load event, which waits for the page's script.
    paint_o, paint_b, jogar = m("fcp", ours), m("fcp", bare), m("jogar", ours)
    old_o, old_b = m("paint", ours), m("paint", bare)
    mem = lambda x, key="pss": sum(x[key].values())  # noqa: E731
    mem_o, mem_b = median([mem(x) for x in ours]), median([mem(x) for x in bare])
    mem_run = median([mem(x, "pss_running") for x in ours])
    pairs = ", ".join(f"{o['fcp'] / b['fcp']:.2f}" for o, b in zip(ours, bare))
    print(f"\nstart-up, median of {len(ours)} paired runs (bare: a WebKitGTK window with an empty page)")
    print(f"  first paint:     launcher {paint_o:7.0f} ms   bare {paint_b:7.0f} ms   "
          f"{paint_o / paint_b:.2f}x (goal: at most 1.10x; first contentful paint, at most 1.15x, is the same "
          f"signal here)   pairs: {pairs}")
    print(f"  old measure:     launcher {old_o:7.0f} ms   bare {old_b:7.0f} ms   {old_o / old_b:.2f}x "
          "(two frames after the load event)")
    print(f"  time to JOGAR:   launcher {jogar:7.0f} ms   against the bare window's first paint: "
          f"{jogar / paint_b:.2f}x (goal: at most 1.25x)")
    # Where the time goes: the page's own timeline (ms from its navigation's start), moved to the
    # process's clock by the navigation's start, of the run with the median time to JOGAR (medians
    # of each step taken apart would come from different runs and need not keep their order).
    typical = sorted(ours, key=lambda x: x["jogar"])[(len(ours) - 1) // 2]

    def first(fn):
        return fn(typical)

    def loaded(part):
        return lambda x: max([r["end"] for r in x["resources"] if part in r["name"]], default=None)

    timeline = [("page document received", first(lambda x: x["nav"] and x["nav"]["responseEnd"])),
                ("script and style sheet loaded", first(loaded("/assets/index"))),
                ("logo loaded", first(loaded("lunvar_logo_lateral"))),
                ("script evaluated", first(lambda x: x["marks"].get("lunvar:script"))),
                ("INITIALIZING entered (the launcher check starts)", first(lambda x: x["marks"].get("lunvar:INITIALIZING"))),
                ("React's first commit (markup taken over)", first(lambda x: x["marks"].get("lunvar:drawn"))),
                ("first contentful paint", first(lambda x: x["paints"].get("first-contentful-paint"))),
                ("load event done", first(lambda x: x["nav"] and x["nav"]["load"])),
                ("game_version.json answered", first(loaded("game_version.json")))]
    timeline += [(status, first(lambda x, s=status: x["marks"].get("lunvar:" + s)))
                 for status in ("CHECKING_LAUNCHER", "CHECKING_GAME", "CHECKING_PROCESS", "READY")]
    nav_start = typical["origin"] - typical["spawned"]
    print("  where the time to JOGAR goes (ms from the process's start, the median run):")
    print(f"    {'web process up, navigation starts':42} {nav_start:7.0f}   (bare window: "
          f"{median([x['nav'] for x in bare]):.0f}, its first paint {paint_b:.0f})")
    timeline += [("two frames after load (old first paint)", typical["paint"] - nav_start),
                 ("JOGAR enabled", typical["jogar"] - nav_start)]
    for label, t in sorted([s for s in timeline if s[1] is not None], key=lambda s: s[1]):
        print(f"    {label:42} {nav_start + t:7.0f}")
    print(f"  logo: drawn {ours[0]['logo']['drawn']} at {ours[0]['logo']['dpr']}x, decoded from "
          f"{ours[0]['logo']['decoded']}; a fresh decode takes {median([x['logoDecodeMs'] for x in ours]):.1f} ms")
    print(f"  memory (PSS): launcher at READY {mem_o:6.1f} MiB   bare window at rest {mem_b:6.1f} MiB   "
          f"+{mem_o - mem_b:.1f} MiB (goal: at most +25 MiB)")
    print(f"    launcher by process: {fmt_pss(ours)}")
    print(f"    bare by process:     {fmt_pss(bare)}")
    print(f"    while the game runs (game left out): {mem_run:6.1f} MiB")
    row(rows, "first paint (ms)", f"{paint_o:.0f}", f"{paint_b:.0f}", f"{paint_o / paint_b:.2f}x", "<= 1.10x",
        paint_o / paint_b <= 1.10)
    row(rows, "first contentful paint (ms)", f"{paint_o:.0f}", f"{paint_b:.0f}", f"{paint_o / paint_b:.2f}x",
        "<= 1.15x", paint_o / paint_b <= 1.15)
    row(rows, "first paint, old measure (ms)", f"{old_o:.0f}", f"{old_b:.0f}", f"{old_o / old_b:.2f}x", "report",
        None)
    row(rows, "time to JOGAR (ms)", f"{jogar:.0f}", f"{paint_b:.0f} (paint)", f"{jogar / paint_b:.2f}x", "<= 1.25x",
        jogar / paint_b <= 1.25)
    row(rows, "PSS at READY (MiB)", f"{mem_o:.1f}", f"{mem_b:.1f}", f"+{mem_o - mem_b:.1f}", "<= +25 MiB",
        mem_o - mem_b <= 25)
    row(rows, "PSS, game running (MiB)", f"{mem_run:.1f}", f"{mem_b:.1f}", f"+{mem_run - mem_b:.1f}", "report", None)


def fmt_pss(runs):
    names = sorted({n for x in runs for n in x["pss"]})
    return ", ".join(f"{n} {median([x['pss'].get(n, 0) for x in runs]):.1f}" for n in names)


def report_progress(p, rows):
    rate = p["events"] / p["seconds"] if p["seconds"] else float("nan")
    print(f"\nprogress road: a {p['total'] / 2**30:.2f} GiB download through the real window")
    print(f"  events reaching the page: {p['events']} in order in {p['seconds']:.1f} s ({rate:,.0f} a second), "
          f"in {p['batches']} deliveries; the first at {p['firstDownloaded']:,} bytes")
    print(f"  frames: {p['frames']}, drawings: {p['draws']}, the most in one frame {p['maxDrawsPerFrame']} "
          f"({p['framesWithTwoDraws']} frames with more than one; goal: at most 1); "
          f"frame interval median {p['frameMedianMs']:.1f} ms, 95th percentile {p['frameP95Ms']:.1f} ms, "
          f"longest {p['frameMaxMs']:.1f} ms")
    print(f"  page script a frame (event handlers + drawing): median {p['scriptMedianMs']:.2f} ms, "
          f"95th percentile {p['scriptP95Ms']:.2f} ms")
    row(rows, "progress events to the page (/s)", f"{rate:,.0f}", "-", f"{p['events']} in order", "all, in order",
        not p["failures"])
    row(rows, "drawings in one frame (max)", str(p["maxDrawsPerFrame"]), "-", "-", "<= 1", p["maxDrawsPerFrame"] <= 1)
    row(rows, "page script a frame (ms, p95)", f"{p['scriptP95Ms']:.2f}", "-", "-", "report", None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", action="store_true")
    parser.add_argument("--launcher", help="another build of the end-to-end test launcher (same port and keys)")
    parser.add_argument("--progress-mib", type=int, default=1024)
    parser.add_argument("parts", nargs="*", metavar="start|progress", help="default: both")
    args = parser.parse_args()
    args.parts = args.parts or ["start", "progress"]
    if not set(args.parts) <= {"start", "progress"}:
        parser.error(f"unknown part among {args.parts}")
    bench = Bench(os.path.abspath(args.build))
    if args.launcher:
        bench.args.launcher = os.path.abspath(args.launcher)
    # The demo game is found among all the machine's processes: one road or bench at a time.
    lock = open(os.path.join(tempfile.gettempdir(), "lunvar-e2e-roads.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    rows = []
    if "start" in args.parts:
        ours, bare = bench.start(args.runs)
        report_start(ours, bare, rows)
    if "progress" in args.parts:
        p = bench.progress(args.progress_mib)
        report_progress(p, rows)
        if p["failures"]:
            print("  FAILED: " + "; ".join(p["failures"]))
    if args.rows:
        for r in rows:
            print("BENCH-ROW\t" + "\t".join("-" if v is None else ("yes" if v is True else "no" if v is False else v)
                                            for v in r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
