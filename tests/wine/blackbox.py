#!/usr/bin/env python3
"""Black-box runs of the cross-built Windows programs under Wine.

Usage: blackbox.py DIST GAME_EXE    (WINEPREFIX and the wine loader come from the environment:
WINE=/usr/lib/wine/wine64). Drives lunvar-cli.exe through a whole game update against a real
HTTPS peer on 127.0.0.1 and starts lunvar-launcher.exe under Xvfb without a WebView2 runtime.
Prints one line per check and exits non-zero on the first failure.
"""

import hashlib
import io
import json
import os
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
DIST, GAME = sys.argv[1], sys.argv[2]
CLI = os.path.join(DIST, "lunvar-cli.exe")
PREFIX = os.environ["WINEPREFIX"]
FOREIGN = "Jogo Ação 日本"


def cli(*args, timeout=120):
    """Runs lunvar-cli.exe; returns (exit code, event lines, final line).

    Under Wine a run now and then ends having written nothing at all, not even to stderr
    (one run in some 1,700 here, with the same exit code as an answered failure). Such a
    run is reported and made once more; a second silent run, or any run that printed
    something without an answer, fails the check.
    """
    for attempt in (1, 2):
        proc = subprocess.run([WINE, CLI, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        lines = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines() if line.startswith("{")]
        if lines:
            return proc.returncode, lines[:-1], lines[-1]
        if attempt == 1 and not proc.stdout and not proc.stderr:
            print(f"note: lunvar-cli {args} ended with {proc.returncode} and wrote nothing; running it again",
                  flush=True)
            continue
        fail(f"no answer from lunvar-cli {args} (exit code {proc.returncode}); stdout: "
             f"{proc.stdout.decode('utf-8', 'replace')[-2000:]!r}; stderr: {proc.stderr.decode('utf-8', 'replace')[-2000:]!r}")


def invoke(name, args, *extra, timeout=120):
    return cli("invoke", name, json.dumps(args, ensure_ascii=False), *extra, timeout=timeout)


def unix_path(windows_path):
    # C:\users\... lies under the prefix's drive_c.
    assert windows_path[1:3] == ":\\", windows_path
    drive = "drive_" + windows_path[0].lower()
    return os.path.join(PREFIX, drive, *windows_path[3:].split("\\"))


def start_server(work, root):
    ca = os.path.join(work, "ca")
    subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca], check=True)
    server = subprocess.Popen(
        [sys.executable, os.path.join(SUPPORT, "https_server.py"), "--cert", os.path.join(ca, "server.pem"),
         "--key", os.path.join(ca, "server.key"), "--root", root],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    port = int(server.stdout.readline())
    return server, port, os.path.join(ca, "ca.pem")


def game_archive(path, things=None):
    """A small game: the stand-in client and a file under a folder with a foreign name. Entries
    carry one fixed time, so that an unchanged one is the same bytes in the next version."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        with open(GAME, "rb") as f:
            z.writestr(zipfile.ZipInfo("otclient.exe", (1980, 1, 1, 0, 0, 0)), f.read())
        z.writestr(zipfile.ZipInfo(f"{FOREIGN}/leia-me.txt", (1980, 1, 1, 0, 0, 0)), "olá\n")
        z.writestr(zipfile.ZipInfo("data/things.dat", (1980, 1, 1, 0, 0, 0)), things or os.urandom(200_000))
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_index(path):
    """The index of runs beside an archive, as lunvar-publish writes it."""
    with zipfile.ZipFile(path) as z:
        starts = sorted({0, z.start_dir, *(info.header_offset for info in z.infolist())})
    data = open(path, "rb").read()
    ends = starts[1:] + [len(data)]
    runs = [[a, b - a, hashlib.sha256(data[a:b]).hexdigest()] for a, b in zip(starts, ends)]
    index = {"format": 1, "packer": "zipfile", "length": len(data), "sha256": hashlib.sha256(data).hexdigest(),
             "runs": runs}
    with open(path + ".runs.json", "w") as f:
        json.dump(index, f)


def cli_road(work):
    code, _, last = invoke("plugin:path|resolve_directory", {"directory": 15})
    check(code == 0 and last["result"].endswith("\\AppData\\Local\\com.lunvar.launcher"),
          f"AppLocalData is the known folder joined with the identifier: {last}")
    app = last["result"]
    app_unix = unix_path(app)
    shutil.rmtree(app_unix, ignore_errors=True)

    code, _, last = invoke("read_local_version", {})
    check(code == 0 and last == {"result": None}, "a missing version record reads as null")
    code, _, last = invoke("write_local_version", {"version": "2.0.1-ação", "hashSha256": "ab" * 32})
    check(code == 0 and last == {"result": None}, "write_local_version answers null")
    with open(os.path.join(app_unix, "version.json"), "rb") as f:
        written = f.read()
    expected = '{\n  "version": "2.0.1-ação",\n  "hash_sha256": "%s"\n}' % ("ab" * 32)
    check(written == expected.encode("utf-8"), "version.json is four lines of UTF-8 under AppData\\Local")
    code, _, last = invoke("read_local_version", {})
    check(last == {"result": {"version": "2.0.1-ação", "hash_sha256": "ab" * 32}}, "the record reads back")

    files = os.path.join(work, "files")
    os.makedirs(files)
    digest = game_archive(os.path.join(files, "game.zip"))
    server, port, ca = start_server(work, files)
    try:
        url = f"https://127.0.0.1:{port}/files/game.zip"
        dest = app + "\\game.zip"
        args = {"url": url, "destPath": dest, "expectedSha256": digest}
        # Our TLS is OpenSSL with the compiled-in roots, not Wine's, which would take anything.
        code, _, last = invoke("download_game_update", args)
        check(code == 1 and "error" in last, f"an unknown certificate authority is refused: {last}")
        code, events, last = invoke("download_game_update", args, "--trust-ca", ca)
        check(code == 0 and last == {"result": None}, f"the download with the test CA succeeds: {last}")
        progress = [e["payload"] for e in events if e.get("event") == "game-download-progress"]
        check(progress and progress[-1]["percent"] == 100, "progress events end at 100 percent")
        with open(unix_path(dest), "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == digest, "game.zip holds the published bytes")
        code, _, last = invoke("download_game_update", {**args, "expectedSha256": "00" * 32}, "--trust-ca", ca)
        check(code == 1 and "error" in last, f"a wrong digest fails the download: {last}")

        # The next version, rebuilt from the archive at destPath: only the changed entry and the
        # directory come over the network, and the finished file replaces the one it was read from.
        next_digest = game_archive(os.path.join(files, "game2.zip"), os.urandom(20_000))
        write_index(os.path.join(files, "game2.zip"))
        code, events, last = invoke("download_game_update",
                                    {**args, "url": f"https://127.0.0.1:{port}/ranged/game2.zip",
                                     "expectedSha256": next_digest}, "--trust-ca", ca)
        check(code == 0 and last == {"result": None}, f"the rebuilt download succeeds: {last}")
        progress = [e["payload"] for e in events if e.get("event") == "game-download-progress"]
        size = os.path.getsize(os.path.join(files, "game2.zip"))
        check(progress and progress[-1]["downloaded"] == size and 0 < progress[-1]["received"] < size // 2,
              f"most of the archive was copied from the previous one: {progress[-1:]}")
        with open(unix_path(dest), "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == next_digest, "game.zip holds the next version's bytes")
        check(not os.path.exists(unix_path(dest) + ".part"), "nothing is left beside it")

        # The kept archive already is the published one (a repair): no request at all, so even an
        # address nobody answers succeeds, with one event at 100 % for the page's bar.
        code, events, last = invoke("download_game_update",
                                    {**args, "url": "https://127.0.0.1:1/game2.zip", "expectedSha256": next_digest})
        progress = [e["payload"] for e in events if e.get("event") == "game-download-progress"]
        check(code == 0 and last == {"result": None} and progress == [{"downloaded": size, "total": size,
                                                                        "percent": 100.0}],
              f"a verified kept archive needs no request: {last} {progress}")
    finally:
        server.kill()
        server.wait()

    game = app + "\\cliente"
    code, _, last = invoke("extract_zip", {"zipPath": dest, "destPath": game})
    check(code == 0 and last == {"result": None}, f"extract_zip answers null: {last}")
    with open(os.path.join(unix_path(game), FOREIGN, "leia-me.txt"), encoding="utf-8") as f:
        check(f.read() == "olá\n", "a file under a folder with a foreign name is extracted whole")

    code, events, last = invoke("launch_game", {"exePath": game + "\\otclient.exe"},
                                "--wait-event", "game-exited", "--timeout", "60")
    check(code == 0 and last == {"result": None}, f"launch_game answers null: {last}")
    check(any(e.get("event") == "game-exited" for e in events), f"game-exited follows the client's exit: {events}")
    with open(os.path.join(unix_path(game), "started-in.txt"), encoding="utf-8") as f:
        check(f.read() == game, "the client ran in its own folder")
    code, _, last = invoke("launch_game", {"exePath": game + "\\absent.exe"})
    check(code == 1 and last["error"].startswith(f"Falha ao iniciar '{game}\\absent.exe': ")
          and last["error"].endswith("(os error 2)"), f"a missing client fails with the system's text: {last}")

    code, _, last = invoke("delete_game_folder", {"path": game})
    check(code == 0 and not os.path.exists(unix_path(game)), "delete_game_folder removes the game folder")

    # Wine's taskkill knows no /T and ends with 1; on Windows the same call ends with 128.
    code, _, last = invoke("kill_game_process", {"processName": "lunvar-no-such-image.exe"})
    check(code == 1 and last["error"].startswith("taskkill falhou para o processo 'lunvar-no-such-image.exe' (código: "),
          f"kill_game_process reports taskkill's refusal: {last}")
    code, _, last = invoke("is_process_running", {"processName": ""})
    check(code == 0 and last == {"result": True}, "an empty image name counts as running")


def build_settings():
    """`lunvar-cli.exe settings`: what the Windows build was compiled with, as an operator checks it
    before publishing (the expected values are scripts/build-windows's, given as LUNVAR_* or
    CMake's defaults)."""
    proc = subprocess.run([WINE, CLI, "settings"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    text = proc.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    said = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    server = os.environ.get("LUNVAR_EXPECTED_FILE_SERVER", "https://127.0.0.1:8443")
    check(proc.returncode == 0 and said.get("file server") == server and said.get("page's file server") == server,
          f"lunvar-cli.exe settings: host and page name {server} (exit {proc.returncode}): {text!r}")
    key = said.get("updater key", "")
    check(key.startswith("minisign key ID ") if os.environ.get("LUNVAR_EXPECTED_KEY_SET") == "1"
          else key.startswith("none"), f"lunvar-cli.exe settings names the updater key as built: {key!r}")


def launcher_without_runtime(work):
    """Under Xvfb: the missing-runtime dialog appears, and dismissing it ends the launcher with 101."""
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display)
    try:
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        launcher = subprocess.Popen([WINE, os.path.join(DIST, "lunvar-launcher.exe")], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        window = ""
        for _ in range(600):  # the dialog's own window, by its title
            found = subprocess.run(["xdotool", "search", "--name", "^Error$"], env=env, capture_output=True, text=True)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            if window or launcher.poll() is not None:
                break
            time.sleep(0.1)
        check(window != "", "the launcher shows the \"Error\" dialog")
        subprocess.run(["xdotool", "key", "--window", window, "Return"], env=env)
        try:
            code = launcher.wait(timeout=60)
        except subprocess.TimeoutExpired:
            launcher.kill()
            fail("the launcher kept running after the dialog")
        stderr = launcher.stderr.read().decode("utf-8", "replace")
        check(code == 101, f"the launcher ends with 101 (got {code})")
        check("Could not find the WebView2 Runtime." in stderr, f"standard error names the missing runtime: {stderr!r}")
    finally:
        xvfb.kill()
        xvfb.wait()


def main():
    with tempfile.TemporaryDirectory(prefix="lunvar-win-") as work:
        build_settings()
        cli_road(work)
        launcher_without_runtime(work)
    print("black-box: all checks passed")


if __name__ == "__main__":
    main()
