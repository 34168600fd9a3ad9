#!/usr/bin/env python3
"""The host trusts what Windows trusts: roots of the current user's Root store count beside the
compiled-in ones, as an antivirus suite's HTTPS scanning or a company's proxy needs.

Usage: system_roots.py DIST ROOT_STORE_EXE
  DIST: the cross-built programs (lunvar-cli.exe); ROOT_STORE_EXE: tests/wine/root_store.cpp.
Environment: WINE, WINESERVER, LUNVAR_TRUST_PREFIX (a Wine prefix of this test's own, made when
missing and reused; a test CA goes into its store, so it is never the prefix other tests share).

With a throw-away CA that only the Root store knows, lunvar-cli.exe (no --trust-ca) fails the
download with the connection text; once the CA is in the store it downloads and verifies the
game; taken out again, the download fails again. Prints one line per check.
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
from checks import check, fail  # noqa: E402
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver")
DIST, ROOT_STORE = sys.argv[1], sys.argv[2]


def main():
    work = tempfile.mkdtemp(prefix="lunvar-roots-")
    prefix = os.environ.get("LUNVAR_TRUST_PREFIX") or os.path.join(work, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=")

    def wine(*args):
        # Output through a file: Wine's background services would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run([WINE, *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=300)
            out.seek(0)
            err.seek(0)
            return proc.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    if not os.path.exists(os.path.join(prefix, ".complete")):
        shutil.rmtree(prefix, ignore_errors=True)
        wine("wineboot", "--init")
        subprocess.run([WINESERVER, "-w"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        open(os.path.join(prefix, ".complete"), "w").close()

    ca_dir = os.path.join(work, "ca")
    subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca_dir], check=True)
    ca = os.path.join(ca_dir, "ca.pem")
    files = os.path.join(work, "files")
    os.makedirs(files)
    with open(os.path.join(files, "game.zip"), "wb") as f:
        body = os.urandom(300_000)
        f.write(body)
    digest = hashlib.sha256(body).hexdigest()
    server = subprocess.Popen(
        [sys.executable, os.path.join(SUPPORT, "https_server.py"), "--cert", os.path.join(ca_dir, "server.pem"),
         "--key", os.path.join(ca_dir, "server.key"), "--root", files],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    port = int(server.stdout.readline())
    url = f"https://127.0.0.1:{port}/files/game.zip"
    dest = "Z:" + os.path.join(work, "game.zip").replace("/", "\\")
    args = json.dumps({"url": url, "destPath": dest, "expectedSha256": digest})

    def download():
        code, out, err = wine(os.path.join(DIST, "lunvar-cli.exe"), "invoke", "download_game_update", args)
        lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        if not lines:
            fail(f"no answer from lunvar-cli (exit code {code}): {out[-1000:]!r} {err[-1000:]!r}")
        return code, lines[-1]

    refused = {"error": f"Falha ao conectar em '{url}': error sending request for url ({url})"}
    try:
        code, last = download()
        check(code == 1 and last == refused, f"a CA in neither the bundle nor the Root store is refused: {last}")
        check(not os.path.exists(os.path.join(work, "game.zip")), "nothing was written")

        code, _, err = wine(ROOT_STORE, "add", "Z:" + ca.replace("/", "\\"))
        check(code == 0, f"the test CA is in the current user's Root store {err}")
        code, last = download()
        check(code == 0 and last == {"result": None}, f"without --trust-ca, the store's root is trusted: {last}")
        with open(os.path.join(work, "game.zip"), "rb") as f:
            check(hashlib.sha256(f.read()).hexdigest() == digest, "game.zip holds the published, verified bytes")
        os.unlink(os.path.join(work, "game.zip"))

        code, _, err = wine(ROOT_STORE, "remove", "Z:" + ca.replace("/", "\\"))
        check(code == 0, f"the test CA is out of the store again {err}")
        code, last = download()
        check(code == 1 and last == refused, f"once the store no longer holds it, the CA is refused again: {last}")
    finally:
        wine(ROOT_STORE, "remove", "Z:" + ca.replace("/", "\\"))
        server.kill()
        server.wait()
        subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    print("system roots: all checks passed")


if __name__ == "__main__":
    main()
