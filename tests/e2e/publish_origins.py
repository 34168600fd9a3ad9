#!/usr/bin/env python3
"""The operator's example nginx configuration admits both page origins and serves the archive's index
beside it, tells a cache in front what it may keep (versioned files for a year, the documents only
to revalidate, every cross-origin answer varying by Origin), and `lunvar-publish verify --server` checks each (a second download over the first copy
fetches nothing but the index): a server that admits only the Linux page's origin is refused by name.
The example serves only whole, visible files, with one method rule everywhere: hidden names,
temporary names and every file lunvar-publish writes on its way (watched with inotify while it
publishes) are refused, whichever of its locations would otherwise serve them.

Usage: publish_origins.py LUNVAR_PUBLISH
"""
import ctypes
import http.client
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
from demo_facts import template_facts  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Watch:
    """Names created in (or renamed out of) one folder, through inotify."""
    IN_MOVED_FROM, IN_CREATE = 0x40, 0x100

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_CREATE | self.IN_MOVED_FROM) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def names(self):
        found = set()
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                found.add(data[at + 16:at + 16 + length].rstrip(b"\0").decode())
                at += 16 + length
        os.close(self.fd)
        return found


def answer(port, ca, method, path, headers=None):
    """(status, headers) of one request."""
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=30,
                                             context=ssl.create_default_context(cafile=ca))
    try:
        connection.request(method, path, body=b"x" if method in ("POST", "PUT") else None, headers=headers or {})
        response = connection.getresponse()
        response.read()
        return response.status, response.headers
    finally:
        connection.close()


def status(port, ca, method, path):
    return answer(port, ca, method, path)[0]


IMMUTABLE = "public, max-age=31536000, immutable"


def cache_failures(port, ca, origins):
    """What a cache in front would be told wrongly: versioned files kept for a year (ranges with a
    strong validator included), the documents only to revalidate, errors never kept, and every
    cross-origin answer (a revalidation's 304 too) varying by Origin."""
    failures = []
    versioned = ["lunvar-game-1.0.0.zip", "lunvar-game-1.0.0.zip.runs.json",
                 "LunvarLauncher-0.2.0-windows-x86_64-nsis.exe", "LunvarLauncher-0.2.0-windows-x86_64-nsis.exe.minisig"]
    # (what, path, request headers, status, Cache-Control)
    cases = [(name, name, {}, 200, IMMUTABLE) for name in versioned]
    cases += [("a range of the archive", "lunvar-game-1.0.0.zip", {"Range": "bytes=10-99"}, 206, IMMUTABLE)]
    cases += [(name, name, {}, 200, "no-cache") for name in ("game_version.json", "news.json", "launcher_update.json")]
    cases += [("an archive not yet published", "lunvar-game-9.9.9.zip", {}, 404, "no-cache"),
              ("an index not yet published", "lunvar-game-9.9.9.zip.runs.json", {}, 404, "no-cache"),
              ("an installer not yet published", "LunvarLauncher-9.9.9-linux-x86_64", {}, 404, "no-cache")]
    for what, name, headers, code, cache in cases:
        got, answered = answer(port, ca, "GET", "/lunvar_launcher/" + name, headers)
        if got != code or answered.get("Cache-Control") != cache:
            failures.append(f"{what}: {got}, Cache-Control {answered.get('Cache-Control')!r}, not {code}, {cache!r}")
        etag = answered.get("ETag") or ""
        if code in (200, 206) and (not etag or etag.startswith("W/")):
            failures.append(f"{what}: no strong validator ({etag!r})")
    for name in ("game_version.json", "news.json"):
        for origin in origins:
            _, first = answer(port, ca, "GET", "/lunvar_launcher/" + name, {"Origin": origin})
            again, revalidated = answer(port, ca, "GET", "/lunvar_launcher/" + name,
                                        {"Origin": origin, "If-None-Match": first.get("ETag", "")})
            for code, headers in ((200, first), (again, revalidated)):
                if headers.get("Access-Control-Allow-Origin") != origin or headers.get("Vary") != "Origin":
                    failures.append(f"{name} from {origin} ({code}): Access-Control-Allow-Origin "
                                    f"{headers.get('Access-Control-Allow-Origin')!r}, Vary {headers.get('Vary')!r}")
            if again != 304:
                failures.append(f"{name} from {origin}: a revalidation answered {again}, not 304")
    return failures


def main():
    publish = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["bash", os.path.join(REPO, "tests", "support", "make_test_ca.sh"), os.path.join(tmp, "ca")],
                       check=True)
        port = free_port()
        base = f"https://127.0.0.1:{port}"
        www = os.path.join(tmp, "www", "lunvar_launcher")
        game = os.path.join(tmp, "game")
        os.makedirs(game)
        os.makedirs(www)
        shutil.copy(sys.executable, os.path.join(game, "otclient.exe"))
        with open(os.path.join(tmp, "news.md"), "w") as f:
            f.write("# Novidades\n")
        installer, linux_launcher = os.path.join(tmp, "setup.exe"), os.path.join(tmp, "lunvar-launcher")
        with open(installer, "wb") as f:
            f.write(b"MZ" + b"\0" * 4096)
        with open(linux_launcher, "wb") as f:
            f.write(b"\x7fELF\x02\x01\x01" + b"\0" * 4096)
        pub, sec = os.path.join(tmp, "m.pub"), os.path.join(tmp, "m.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
        watch = Watch(www)
        for args in (["game", "--version", "1.0.0", "--base-url", base, "--out", www, "--from", game],
                     ["news", "--markdown", os.path.join(tmp, "news.md"), "--out", www],
                     ["launcher", "--version", "0.2.0", "--base-url", base, "--out", www, "--public-key", pub,
                      "--secret-key", sec, "--installer", installer, "--installer", "linux-x86_64=" + linux_launcher]):
            subprocess.run([publish, *args], check=True, capture_output=True)
        transient = sorted(watch.names() - set(os.listdir(www)))
        if not transient:
            failures.append("lunvar-publish wrote no file on its way (or the watch saw nothing)")
        # What a file server's folder holds beside the published files: an editor's and a
        # version control's hidden files, an interrupted copy, and each file lunvar-publish
        # writes on its way, left as a crash would leave it.
        refused = [".hidden.zip", ".hidden.json", ".git/config", "LunvarLauncher-0.2.0-windows-x86_64-nsis.exe.tmp",
                   "news.json.TMP", *transient]
        for name in refused:
            os.makedirs(os.path.dirname(os.path.join(www, name)), exist_ok=True)
            with open(os.path.join(www, name), "wb") as f:
                f.write(b"MZ half")
        served = ["game_version.json", "news.json", "launcher_update.json", "lunvar-game-1.0.0.zip",
                  "lunvar-game-1.0.0.zip.runs.json",
                  "LunvarLauncher-0.2.0-windows-x86_64-nsis.exe", "LunvarLauncher-0.2.0-windows-x86_64-nsis.exe.minisig"]
        probes = [("GET", "/lunvar_launcher/" + name, 200) for name in served]
        probes += [("HEAD", "/lunvar_launcher/news.json", 200), ("GET", "/lunvar_launcher/%2Ehidden.zip", 404)]
        probes += [("GET", "/lunvar_launcher/" + name, 404) for name in refused]
        probes += [(method, path, 405) for method in ("POST", "PUT", "DELETE", "OPTIONS")
                   for path in ["/", "/lunvar_launcher/", *("/lunvar_launcher/" + name for name in served)]]
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(tmp, "nginx-tmp", sub))
        with open(os.path.join(REPO, "tools", "demo", "nginx.conf.in")) as f:
            example = f.read()
        for key, value in {"@USER_LINE@": "user root;" if os.geteuid() == 0 else "", "@DAEMON@": "off",
                           "@STATE@": tmp, "@PORT@": str(port), "@CERT@": os.path.join(tmp, "ca", "server.pem"),
                           "@KEY@": os.path.join(tmp, "ca", "server.key"), "@ROOT@": os.path.join(tmp, "www"),
                           "@RATE@": "0", **template_facts()}.items():
            example = example.replace(key, value)
        # (configuration, verify passes, texts in its output)
        linux_only = example.replace("Access-Control-Allow-Origin $lunvar_page_origin",
                                     'Access-Control-Allow-Origin "app://launcher"')
        no_vary = example.replace('add_header Vary "Origin" always;', "")
        vary_warning = "aviso: news.json não tem Vary: Origin"
        cases = [
            ("the example", example, True,
             ["news.json: 200, permitido para https://launcher.lunvar", "news.json: 200, permitido para app://launcher",
              "atualização pequena pelo servidor: ok"]),
            ("a server admitting app://launcher only", linux_only, False,
             ["não permite a leitura pela página do launcher em https://launcher.lunvar"]),
            ("a server that does not vary by Origin", no_vary, True, [vary_warning]),
        ]
        for what, conf, passes, texts in cases:
            with open(os.path.join(tmp, "nginx.conf"), "w") as f:
                f.write(conf)
            pid = os.path.join(tmp, "nginx.pid")
            if os.path.exists(pid):
                os.unlink(pid)
            server = subprocess.Popen(["nginx", "-c", os.path.join(tmp, "nginx.conf"), "-e",
                                       os.path.join(tmp, "nginx-error.log")], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                for _ in range(200):  # until it listens; a bound, not a timing check
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                proc = subprocess.run([publish, "verify", "--dir", www, "--base-url", base, "--server", "--ca",
                                       os.path.join(tmp, "ca", "ca.pem"), "--public-key", pub],
                                      capture_output=True, text=True, timeout=120)
                if conf is example:
                    failures += cache_failures(port, os.path.join(tmp, "ca", "ca.pem"),
                                               [template_facts()["@WEBVIEW2_PAGE_ORIGIN@"],
                                                template_facts()["@WEBKITGTK_PAGE_ORIGIN@"]])
                    for method, path, expected in probes:
                        got = status(port, os.path.join(tmp, "ca", "ca.pem"), method, path)
                        if got != expected:
                            failures.append(f"the example answers {method} {path} with {got}, not {expected}")
            finally:
                server.terminate()  # nginx's fast shutdown ends its workers too; SIGKILL would orphan them
                server.wait()
            output = proc.stdout + proc.stderr
            if conf is example and vary_warning in output:
                failures.append(f"{what}: warned of a missing Vary: {output}")
            if (proc.returncode == 0) != passes or any(t not in output for t in texts):
                failures.append(f"{what}: exit {proc.returncode}, {output}")

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
