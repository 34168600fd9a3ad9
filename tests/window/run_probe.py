#!/usr/bin/env python3
"""Runs the real launcher window under Xvfb with a probe script in its page.

The probe (an async function body) returns {"failures": [...], ...}; the test passes when
the launcher printed that result with no failures and exited 0 after its window closed.
Usage: run_probe.py LAUNCHER PROBE.js [launcher args...]
"""
import json
import os
import subprocess
import sys
import tempfile


def main() -> int:
    launcher, probe = sys.argv[1], sys.argv[2]
    extra_args = sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="lunvar-window-") as tmp:
        # A file whose name holds quotes, an apostrophe and a line break, for error texts.
        odd = os.path.join(tmp, "arquivo 'com' \"aspas\"\ne quebra")
        with open(odd, "w") as f:
            f.write("x")
        source = open(probe, encoding="utf-8").read().replace("@ODD_PATH@", json.dumps(odd)[1:-1])
        probe_file = os.path.join(tmp, "probe.js")
        with open(probe_file, "w", encoding="utf-8") as f:
            f.write(source)
        env = dict(os.environ, LUNVAR_TEST_PROBE=probe_file, NO_AT_BRIDGE="1",
                   XDG_DATA_HOME=os.path.join(tmp, "data"), HOME=tmp)
        proc = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", launcher, *extra_args],
                              env=env, capture_output=True, text=True, timeout=120)
    result = None
    for line in proc.stdout.splitlines():
        if line.startswith("PROBE-RESULT: "):
            result = json.loads(line[len("PROBE-RESULT: "):])
        elif line.startswith("PROBE-ERROR: "):
            print(line)
    if result is None:
        print("no probe result; stdout:\n" + proc.stdout + "\nstderr:\n" + proc.stderr)
        return 1
    print(json.dumps(result, indent=2, ensure_ascii=False))
    if result.get("failures"):
        return 1
    if proc.returncode != 0:
        print(f"launcher exited with {proc.returncode} after its window closed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
