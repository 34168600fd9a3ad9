#!/usr/bin/env python3
"""The window while a game unpacks: the real launcher window (a test build) unpacks a game-like
archive of about 1 GB while its page keeps calling the host. Reports the main thread's longest
stall (a 2 ms tick on the main loop, LUNVAR_TEST_STALL_REPORT) and the slowest page call made
during the extraction. Before the serial lane the whole extraction was one stall.
Goals: longest stall under 50 ms; a page call answers within one frame (16.7 ms).
Usage: bench/window_stall.py [BUILD_DIR] [SIZE_MB]   (BUILD_DIR configured with -DLUNVAR_TEST_HOOKS=ON)
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
from peers import start_xvfb  # noqa: E402

PROBE = """
const calls = [];
let done = false, error = null;
const started = performance.now();
const extraction = window.__lunvar.invoke("extract_zip", { zipPath: ZIP, destPath: DEST })
  .then(() => { done = true; }, (e) => { done = true; error = e; });
while (!done) {
  const t0 = performance.now();
  await window.__lunvar.invoke("plugin:app|version");
  calls.push(performance.now() - t0);
  await new Promise((r) => requestAnimationFrame(r));
}
await extraction;
const sorted = [...calls].sort((a, b) => a - b);
return { failures: error ? [String(error)] : [], extraction_ms: performance.now() - started, calls: calls.length,
         call_median_ms: sorted[Math.floor(sorted.length / 2)] ?? null,
         call_p95_ms: sorted[Math.floor(sorted.length * 0.95)] ?? null, call_max_ms: sorted[sorted.length - 1] ?? null };
"""


def make_archive(path, size_mb):
    """Game-like: many files, some stored (already compressed media), some deflated (data)."""
    noise = os.urandom(1 << 20)
    text = (b"monster=rat health=20 loot=cheese\n" * 40000)[: 1 << 20]
    with zipfile.ZipFile(path, "w") as z:
        for i in range(size_mb):
            if i % 3 == 0:
                z.writestr(f"cliente/data/things/{i:05}.dat", text[i:] + text[:i], zipfile.ZIP_DEFLATED)
            else:
                z.writestr(f"cliente/data/sprites/{i:05}.spr", noise[i:] + noise[:i], zipfile.ZIP_STORED)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    subprocess.run(["cmake", "--build", build, "--target", "lunvar-launcher"], check=True, stdout=subprocess.DEVNULL)
    launcher = os.path.join(build, "host", "lunvar-launcher")
    with tempfile.TemporaryDirectory(prefix="lunvar-stall-") as tmp:
        archive = os.path.join(tmp, "game.zip")
        make_archive(archive, size_mb)
        probe = os.path.join(tmp, "probe.js")
        with open(probe, "w") as f:
            f.write(PROBE.replace("ZIP", json.dumps(archive)).replace("DEST", json.dumps(os.path.join(tmp, "out"))))
        xvfb, display = start_xvfb()
        try:
            env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(tmp, "data"),
                       LUNVAR_TEST_PROBE=probe, LUNVAR_TEST_STALL_REPORT="1")
            out = subprocess.run([launcher], env=env, capture_output=True, text=True, timeout=900).stdout
        finally:
            xvfb.kill()
            xvfb.wait()
    stalls, result = [], None
    # The window's first paint and page load come before the extraction: only stalls after the
    # probe started count.
    started = False
    for line in out.splitlines():
        if line.startswith("PROBE-STARTED"):
            started = True
        if line.startswith("MAIN-THREAD-STALL-US: ") and started:
            stalls.append(int(line.split()[1]))
        if line.startswith("PROBE-RESULT: "):
            result = json.loads(line[len("PROBE-RESULT: "):])
    if result is None or result["failures"]:
        print(out)
        return 1
    print(f"archive: {size_mb} MiB in {size_mb} files; extraction {result['extraction_ms'] / 1000:.2f} s "
          f"(before: the main thread stalled for all of it)")
    longest = f"{max(stalls) / 1000:.1f} ms" if stalls else "under 5 ms"
    print(f"main thread's longest stall during the extraction: {longest} (goal: under 50 ms); "
          f"gaps of 5 ms or more: {len(stalls)}, of 50 ms or more: {sum(s >= 50000 for s in stalls)}")
    print(f"machine load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"page calls during the extraction: {result['calls']}, median {result['call_median_ms']:.2f} ms, "
          f"95th percentile {result['call_p95_ms']:.2f} ms, slowest {result['call_max_ms']:.2f} ms "
          f"(goal: within a frame, 16.7 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
