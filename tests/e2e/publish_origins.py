#!/usr/bin/env python3
"""The operator's example nginx configuration admits both page origins, and `lunvar-publish verify
--server` checks each: a server that admits only the Linux page's origin is refused by name.

Usage: publish_origins.py LUNVAR_PUBLISH
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        shutil.copy(sys.executable, os.path.join(game, "otclient.exe"))
        with open(os.path.join(tmp, "news.md"), "w") as f:
            f.write("# Novidades\n")
        for args in (["game", "--version", "1.0.0", "--base-url", base, "--out", www, "--from", game],
                     ["news", "--markdown", os.path.join(tmp, "news.md"), "--out", www]):
            subprocess.run([publish, *args], check=True, capture_output=True)
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(tmp, "nginx-tmp", sub))
        with open(os.path.join(REPO, "tools", "demo", "nginx.conf.in")) as f:
            example = f.read()
        for key, value in {"@USER_LINE@": "user root;" if os.geteuid() == 0 else "", "@DAEMON@": "off",
                           "@STATE@": tmp, "@PORT@": str(port), "@CERT@": os.path.join(tmp, "ca", "server.pem"),
                           "@KEY@": os.path.join(tmp, "ca", "server.key"), "@ROOT@": os.path.join(tmp, "www"),
                           "@RATE@": "0"}.items():
            example = example.replace(key, value)
        # (configuration, verify passes, texts in its output)
        linux_only = example.replace("Access-Control-Allow-Origin $lunvar_page_origin",
                                     'Access-Control-Allow-Origin "app://launcher"')
        cases = [
            ("the example", example, True,
             ["news.json: 200, permitido para https://launcher.lunvar", "news.json: 200, permitido para app://launcher"]),
            ("a server admitting app://launcher only", linux_only, False,
             ["não permite a leitura pela página do launcher em https://launcher.lunvar"]),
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
                                       os.path.join(tmp, "ca", "ca.pem")], capture_output=True, text=True,
                                      timeout=120)
            finally:
                server.terminate()  # nginx's fast shutdown ends its workers too; SIGKILL would orphan them
                server.wait()
            output = proc.stdout + proc.stderr
            if (proc.returncode == 0) != passes or any(t not in output for t in texts):
                failures.append(f"{what}: exit {proc.returncode}, {output}")

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
