#!/usr/bin/env python3
"""Runs the real launcher window under Xvfb with a probe script in its page.

The probe (an async function body) returns {"failures": [...], ...}; the test passes when
the launcher printed that result with no failures and exited 0 after its window closed.

Placeholders in the probe are filled in before it runs:
  @ODD_PATH@   a file whose name holds quotes, an apostrophe and a line break
  @HANG_URL@   an https address whose server accepts and never answers (a download that runs on)
  @ZIP_PATH@   a game-like archive (made only when the probe names it), to be unpacked into
  @DEST@       a scratch folder; with @ZIP_PATH@, it must hold the whole archive once the
               launcher has exited
With --keys, the probe logs "PROBE-READY" when its page is set up; the keys and clicks of
KEYS below are then sent to the window as a player would, ending with typing into the page's
field at (20, 15).
Usage: run_probe.py [--keys] LAUNCHER PROBE.js [launcher args...]
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import silent_server, start_xvfb  # noqa: E402

# What a player might press to reload, go back, zoom, print or inspect; then a right click on
# the page, and copy and paste in a text field.
KEYS = [
    ["key", "F5"], ["key", "ctrl+r"], ["key", "ctrl+shift+r"], ["key", "alt+Left"], ["key", "ctrl+p"],
    ["key", "ctrl+plus"], ["key", "ctrl+minus"], ["key", "ctrl+0"], ["key", "F12"], ["key", "ctrl+shift+i"],
    ["mousemove", "--window", "{win}", "500", "400", "click", "3"],
    ["mousemove", "--window", "{win}", "20", "15", "click", "1"],
    ["type", "abc"], ["key", "ctrl+a"], ["key", "ctrl+c"], ["key", "End"], ["key", "ctrl+v"], ["type", "!"],
]


def make_archive(path):
    """A few hundred megabytes in many files, so that unpacking takes a while."""
    block = os.urandom(1 << 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(160):
            z.writestr(f"cliente/data/part{i:03}.bin", block[i:] + block[:i])


def extracted_whole(archive, dest):
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            target = os.path.join(dest, info.filename)
            if not info.is_dir() and (not os.path.isfile(target) or os.path.getsize(target) != info.file_size):
                return f"{info.filename} missing or short"
    return None


def send_keys(env, display):
    win = subprocess.run(["xdotool", "search", "--sync", "--name", "^Lunvar Launcher$"], env=env,
                         capture_output=True, text=True, timeout=30).stdout.split()[0]
    subprocess.run(["xdotool", "mousemove", "--window", win, "500", "400"], env=env, check=True, timeout=30)
    for step in KEYS:
        subprocess.run(["xdotool", *[a.replace("{win}", win) for a in step]], env=env, check=True, timeout=30)


def main() -> int:
    args = sys.argv[1:]
    keys = args[0] == "--keys"
    if keys:
        args = args[1:]
    launcher, probe = args[0], args[1]
    extra_args = args[2:]
    with tempfile.TemporaryDirectory(prefix="lunvar-window-") as tmp:
        # A file whose name holds quotes, an apostrophe and a line break, for error texts.
        odd = os.path.join(tmp, "arquivo 'com' \"aspas\"\ne quebra")
        with open(odd, "w") as f:
            f.write("x")
        server, hang_url = silent_server()
        source = open(probe, encoding="utf-8").read()
        wants_whole = "@ZIP_PATH@" in source
        archive, dest = os.path.join(tmp, "game.zip"), os.path.join(tmp, "unpacked")
        if "@ZIP_PATH@" in source:
            make_archive(archive)
        for key, value in {"@ODD_PATH@": odd, "@HANG_URL@": hang_url, "@ZIP_PATH@": archive, "@DEST@": dest}.items():
            source = source.replace(key, json.dumps(value)[1:-1])
        probe_file = os.path.join(tmp, "probe.js")
        with open(probe_file, "w", encoding="utf-8") as f:
            f.write(source)
        xvfb, display = start_xvfb()
        try:
            env = dict(os.environ, LUNVAR_TEST_PROBE=probe_file, NO_AT_BRIDGE="1", DISPLAY=display,
                       XDG_DATA_HOME=os.path.join(tmp, "data"), HOME=tmp)
            env.pop("WAYLAND_DISPLAY", None)
            # The page's console goes to standard error: both streams are read as one.
            proc = subprocess.Popen([launcher, *extra_args], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            lines = []
            for line in proc.stdout:
                lines.append(line)
                if keys and "PROBE-READY" in line:
                    send_keys(env, display)
            returncode = proc.wait(timeout=120)
        finally:
            xvfb.kill()
            xvfb.wait()
            server.close()
        unpacked = extracted_whole(archive, dest) if wants_whole else None
    result = None
    for line in lines:
        if line.startswith("PROBE-RESULT: "):
            result = json.loads(line[len("PROBE-RESULT: "):])
        elif line.startswith("PROBE-ERROR: "):
            print(line)
    if result is None:
        print("no probe result; output:\n" + "".join(lines))
        return 1
    print(json.dumps(result, indent=2, ensure_ascii=False))
    if result.get("failures"):
        return 1
    if returncode != 0:
        print(f"launcher exited with {returncode} after its window closed")
        return 1
    if unpacked:
        print(f"the launcher ended before the extraction did: {unpacked}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
