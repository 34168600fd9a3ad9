#!/usr/bin/env python3
"""Files a virus scanner holds for a moment, under Wine, where share modes are enforced between
processes as on Windows.

Usage: held_files.py DIST HOLDER_EXE   (WINE and WINEPREFIX from the environment)
  DIST: the cross-built programs of a test build (lunvar-cli.exe with the test probes);
  HOLDER_EXE: tests/wine/hold_file.cpp, which opens a file without sharing, as a scanner does.

One table: lunvar-cli.exe removes the game folder, unpacks over the game's program and renames a
verified installer download to its .exe name while the holder has a file open. Held for 1.5 s,
each succeeds; held for longer than the launcher waits, each fails with the command's own text and
nothing else changes. Prints one line per check and exits non-zero on the first failure.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from checks import check, fail  # noqa: E402

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
PREFIX = os.environ["WINEPREFIX"]
DIST, HOLDER = sys.argv[1], sys.argv[2]
CLI = os.path.join(DIST, "lunvar-cli.exe")
BRIEF_HOLD_MS = 1500
VERSION = "9.9.9"
PLATFORM = "windows-x86_64"
# What a scanner's hold shows as: a sharing, access or lock violation, in the system's words.
HOLD_ERROR = re.compile(r": .+ \(os error (5|32|33)\)$")


def windows_path(unix):
    return "Z:" + os.path.abspath(unix).replace("/", "\\")


def unix_path(path):
    assert path[1:3] == ":\\", path
    if path[0].upper() == "Z":
        return "/" + path[3:].replace("\\", "/")
    return os.path.join(PREFIX, "drive_" + path[0].lower(), *path[3:].split("\\"))


def wait_for(what, probe, limit=60):
    """A bound against hanging, not a timing check."""
    deadline = time.time() + limit
    while time.time() < deadline:
        if probe():
            return
        time.sleep(0.05)
    fail("never happened: " + what)


def answer(proc_out):
    lines = [json.loads(line) for line in proc_out.decode("utf-8").splitlines() if line.startswith("{")]
    if not lines:
        fail(f"no answer from lunvar-cli: {proc_out[-2000:]!r}")
    return lines[:-1], lines[-1]


class Holder:
    """hold_file on one file: held for `ms`, or until stopped when `ms` is None."""

    def __init__(self, work, file, ms, mark=None):
        self.mark = mark or os.path.join(work, f"held-{time.monotonic_ns()}")
        args = [WINE, HOLDER, windows_path(file) if file.startswith("/") else file, windows_path(self.mark)]
        if ms is not None:
            args.append(str(ms))
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def wait_held(self):
        wait_for("the holder to hold its file", lambda: os.path.exists(self.mark) or self.proc.poll() is not None)
        check(os.path.exists(self.mark), "the holder opened its file without sharing")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def invoke(name, args):
    proc = subprocess.run([WINE, CLI, "invoke", name, json.dumps(args)], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return answer(proc.stdout)[1]


def listing(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


# --- The three operations: each lays out its files, names the one to hold, runs, and checks ---

def game_folder(work):
    folder = os.path.join(work, "cliente")
    os.makedirs(os.path.join(folder, "data"))
    for name, data in (("otclient.exe", b"MZ old client"), ("data/things.dat", b"old things")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


def removal(work, ms):
    folder = game_folder(work)
    held = os.path.join(folder, "data", "things.dat")
    holder = Holder(work, held, ms)
    holder.wait_held()
    result = invoke("delete_game_folder", {"path": windows_path(folder)})
    holder.stop()
    if ms is not None:
        check(result == {"result": None} and not os.path.exists(folder),
              f"held for {ms} ms, the game folder is removed: {result}")
    else:
        error = result.get("error", "")
        check(error.startswith(f"Falha ao deletar '{windows_path(folder)}': ") and HOLD_ERROR.search(error)
              and os.path.exists(held), f"held throughout, the removal fails with its text and the held file "
                                        f"stays: {result}")


def unpacking(work, ms):
    folder = game_folder(work)
    archive = os.path.join(work, "game.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("otclient.exe", b"MZ new client")  # first: a failure there leaves everything as it was
        z.writestr("data/new.dat", b"new data")
    before = listing(folder)
    held = os.path.join(folder, "otclient.exe")
    holder = Holder(work, held, ms)
    holder.wait_held()
    result = invoke("extract_zip", {"zipPath": windows_path(archive), "destPath": windows_path(folder)})
    holder.stop()
    after = listing(folder)
    if ms is not None:
        check(result == {"result": None} and after.get("otclient.exe") == b"MZ new client"
              and after.get(os.path.join("data", "new.dat")) == b"new data",
              f"held for {ms} ms, the new client is unpacked over the old one: {result}")
    else:
        error = result.get("error", "")
        check(error.startswith(f"Falha ao criar '{windows_path(folder)}\\otclient.exe': ") and HOLD_ERROR.search(error)
              and after == before, f"held throughout, unpacking fails with its text and the folder is as it "
                                   f"was: {result}")


class UpdateServer:
    """A signed release on an HTTPS peer on 127.0.0.1, and the key to check it."""

    def __init__(self, work):
        ca = os.path.join(work, "ca")
        subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca], check=True, capture_output=True)
        self.ca = os.path.join(ca, "ca.pem")
        root = os.path.join(work, "www")
        documents = os.path.join(root, "lunvar_launcher")
        os.makedirs(documents)
        pub, key = os.path.join(work, "m.pub"), os.path.join(work, "m.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        with open(pub, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        name = f"LunvarLauncher-{VERSION}-{PLATFORM}.exe"
        self.installer = b"MZ" + os.urandom(64 * 1024)
        with open(os.path.join(documents, name), "wb") as f:
            f.write(self.installer)
        subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(documents, name), "-t",
                        f"LunvarLauncher {VERSION} {PLATFORM}"], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "https_server.py"), "--cert", os.path.join(ca, "server.pem"),
             "--key", os.path.join(ca, "server.key"), "--root", root],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.base = f"https://127.0.0.1:{int(self.proc.stdout.readline())}"
        with open(os.path.join(documents, name + ".minisig"), "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(os.path.join(documents, "launcher_update.json"), "w") as f:
            json.dump({"version": VERSION, "platforms": {
                PLATFORM: {"url": f"{self.base}/lunvar_launcher/{name}", "signature": signature}}}, f)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def installer_rename(work, ms, server):
    # The test probe stops the update before the rename and says where the download lies.
    probe = os.path.join(work, f"probe-{ms}")
    env = dict(os.environ, LUNVAR_TEST_INSTALLER_PROBE=windows_path(probe))
    cli = subprocess.Popen([WINE, CLI, "self-update", "--trust-ca", windows_path(server.ca), "--file-server",
                            server.base, "--pubkey", server.pubkey, "--no-handover"], env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for("the update to reach the rename", lambda: os.path.exists(probe) or cli.poll() is not None, 120)
    if not os.path.exists(probe):
        fail(f"the update never reached the rename: {cli.communicate()}")
    with open(probe, encoding="utf-8") as f:
        download = f.read()
    folder = unix_path(download.rsplit("\\", 1)[0])
    installer_name = f"LunvarLauncher-{VERSION}-installer.exe"
    # The holder's mark is what lets the probe go on: the download is held before the rename.
    holder = Holder(work, download, ms, mark=probe + ".go")
    out, err = cli.communicate(timeout=120)
    holder.stop()
    events, last = answer(out)
    installer = [e["payload"]["file"] for e in events if e.get("event") == "installer"]
    try:
        if ms is not None:
            expected = download.rsplit("\\", 1)[0] + "\\" + installer_name
            written = None
            if os.path.exists(os.path.join(folder, installer_name)):
                with open(os.path.join(folder, installer_name), "rb") as f:
                    written = f.read()
            check(last == {"result": None} and installer == [expected] and written == server.installer,
                  f"held for {ms} ms, the verified download becomes the installer: {last} {installer}")
        else:
            error = last.get("error", "")
            check(error.startswith("Falha ao gravar '") and installer_name in error and HOLD_ERROR.search(error)
                  and not installer and not os.path.exists(os.path.join(folder, installer_name)),
                  f"held throughout, the update fails with its text and no installer is named or started: {last}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    started = time.time()
    with tempfile.TemporaryDirectory(prefix="lunvar-held-") as work:
        server = UpdateServer(work)
        try:
            cases = (("removal of the game folder", removal),
                     ("unpacking over the client", unpacking),
                     ("the installer's rename", lambda w, ms: installer_rename(w, ms, server)))
            for number, (label, operation) in enumerate(cases):
                for ms in (BRIEF_HOLD_MS, None):
                    case = os.path.join(work, f"case-{number}-{ms or 'held'}")
                    os.makedirs(case)
                    print(f"-- {label}, held {'for %d ms' % ms if ms else 'throughout'}", flush=True)
                    operation(case, ms)
        finally:
            server.close()
    print(f"held files: all checks passed in {time.time() - started:.0f} s")


if __name__ == "__main__":
    main()
