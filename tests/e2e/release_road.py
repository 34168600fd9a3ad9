#!/usr/bin/env python3
"""The README's release road ("A release, step by step"), followed as written for a file server
with a host name, files.lunvar.test, and a certificate for that name.

The name resolves to 127.0.0.1 only inside a mount namespace of this road's own, where its own
hosts file is bind-mounted over /etc/hosts: the launcher, its web view and the operator's tools
resolve it as a player's machine resolves a real server. The one step a real release would not
take: trusting this build's test certification authority (a player's machine trusts a public
one), in the launcher's compiled-in roots (the build, see CMakeLists.txt) and in the system's
bundle inside the namespace (for the web view), and with verify --ca.

The launcher and lunvar-cli under test are built with the release's settings (server, key with a
password, roots). The road checks the build with `lunvar-cli settings`, publishes the game, the
news and the current launcher with the key's password on stdin, serves them with the operator's
example nginx configuration, verifies them through the server, then: the first start installs
the game and shows the news; after the next launcher release is published, the next start updates
the launcher itself to it.

Usage: release_road.py --launcher L --next-launcher N --cli C --publish P --game G --release-dir D
                       --host H --port PORT --password PW --artifacts DIR
"""
import argparse
import fcntl
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e  # noqa: E402
from e2e import RoadFailure, check  # noqa: E402

INSIDE = "LUNVAR_RELEASE_ROAD_NAMESPACE"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def resolves(host):
    try:
        return socket.gethostbyname(host)
    except OSError:
        return None


def enter_namespace(args):
    """Runs this road again in a mount namespace of its own."""
    # Outside, nothing names it (asked of the hosts file only: a DNS query would leave loopback).
    with open("/etc/hosts", encoding="utf-8") as f:
        check(args.host not in f.read().split(), f"the machine's /etc/hosts already names {args.host}")
    # As root a mount namespace alone; otherwise a user namespace in which this user is root.
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    proc = subprocess.run(["unshare", *user, "--mount", "--propagation", "private", sys.executable, *sys.argv],
                          env=dict(os.environ, **{INSIDE: "1"}))
    return proc.returncode


def set_up_namespace(args, work):
    hosts = os.path.join(work, "hosts")
    with open("/etc/hosts", encoding="utf-8") as f, open(hosts, "w", encoding="utf-8") as out:
        out.write(f.read() + f"\n127.0.0.1 {args.host}\n")
    bundle = os.path.join(work, "ca-certificates.crt")
    with open(bundle, "w", encoding="utf-8") as out:
        out.write(open(SYSTEM_BUNDLE, encoding="utf-8").read())
        out.write(open(os.path.join(args.release_dir, "..", "keys", "tls", "ca.pem"), encoding="utf-8").read())
    for source, target in ((hosts, "/etc/hosts"), (bundle, SYSTEM_BUNDLE)):
        subprocess.run(["mount", "--bind", source, target], check=True)
    check(resolves(args.host) == "127.0.0.1", f"{args.host} resolves to 127.0.0.1 inside the namespace")


def settings_of(cli):
    proc = subprocess.run([cli, "settings"], capture_output=True, text=True, timeout=60)
    lines = dict(line.split(": ", 1) for line in proc.stdout.splitlines() if ": " in line)
    return proc.returncode, lines, proc.stdout


def road(args, w):
    url = f"https://{args.host}:{args.port}"
    w.base_url = url
    pub = os.path.join(args.release_dir, "minisign.pub")
    secret = os.path.join(args.release_dir, "minisign.key")
    key_id = open(pub, encoding="utf-8").readline().split()[-1]

    # Check the build before publishing it.
    code, said, text = settings_of(args.cli)
    print(text, end="")
    check(code == 0, f"lunvar-cli settings ends with 0, not {code}")
    check(said.get("file server") == url and said.get("page's file server") == url,
          "host and page name the release's server: " + text)
    check(said.get("updater key") == "minisign key ID " + key_id, "the updater key is the release's: " + text)

    # Publish the game, the news and the launcher players run now (no self-update on the first start).
    w.publish_news()
    w.publish_game("1.0.0")

    def publish_launcher(version, program):
        proc = subprocess.run([args.publish, "launcher", "--version", version, "--base-url", url, "--out", w.www,
                               "--public-key", pub, "--secret-key", secret,
                               "--installer", "linux-x86_64=" + program],
                              input=args.password + "\n", capture_output=True, text=True, timeout=300)
        check(proc.returncode == 0, f"lunvar-publish launcher {version}: {proc.stdout}{proc.stderr}")

    publish_launcher(said["version"], args.launcher)
    # The operator's example server, with the certificate for the server's name.
    w.serve()
    verified = w.run(args.publish, "verify", "--dir", w.www, "--base-url", url, "--public-key", pub, "--server",
                     "--ca", os.path.join(args.release_dir, "..", "keys", "tls", "ca.pem"))
    check("download e SHA-256 pelo servidor: ok" in verified.stdout, "verify --server: " + verified.stdout)

    # A player's first start: the game and the news from files.lunvar.test.
    bin_dir = os.path.join(w.tmp, "bin")
    os.makedirs(bin_dir)
    program = os.path.join(bin_dir, "lunvar-launcher")
    shutil.copy(args.launcher, program)
    first = w.launch("release_first", {"version": "1.0.0", "heading": "Temporada de Inverno chegou!"},
                     "first-start", program=program)
    first.wait_mark(lambda m: m["name"] == "state" and m["state"]["status"] == "Pronto para jogar", "READY")
    w.shot("first-start")
    first.finish()
    w.check_installed("1.0.0")

    # The next launcher release: the next start hands over to it, and it opens at READY.
    publish_launcher("0.2.0", args.next_launcher)
    run = w.launch("launcher_update", {"next_version": "0.2.0"}, "self-update", program=program)
    try:
        code = run.proc.wait(timeout=e2e.WAIT)
        check(code == 0, f"the launcher ends with 0 after the hand-over, not {code}")
        check(open(program, "rb").read() == open(args.next_launcher, "rb").read(), "the launcher file was replaced")
        check(os.stat(program).st_mode & stat.S_IXUSR, "the replacement can be run")
        run.wait_mark(lambda m: m["name"] == "successor-ready", "the updated launcher's window at READY")
        w.shot("successor-ready")
        run.reader.join(timeout=e2e.WAIT)
        check(run.result is not None and run.result.get("successor") and not run.result.get("failures"),
              f"the updated launcher's probe: {run.result}")
    finally:
        run.kill()
    w.check_installed("1.0.0")
    requests = sum(1 for _ in open(w.server.access_log, encoding="utf-8"))
    print(f"release road: {requests} requests to {url}, launcher updated to 0.2.0")


def main():
    parser = argparse.ArgumentParser()
    for opt in ("launcher", "next-launcher", "cli", "publish", "game", "release-dir", "host", "password", "artifacts"):
        parser.add_argument("--" + opt, required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    for opt in ("launcher", "next_launcher", "cli", "publish", "game", "release_dir", "artifacts"):
        setattr(args, opt, os.path.abspath(getattr(args, opt)))
    if os.environ.get(INSIDE) != "1":
        # One road at a time on a machine (the e2e roads' lock): each looks for "otclient.exe".
        lock = open(os.path.join(tempfile.gettempdir(), "lunvar-e2e-roads.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            return enter_namespace(args)
        except RoadFailure as e:
            print(f"FAILED release_road: {e}")
            return 1
    # The e2e world, with this road's keys (its tls/ holds the named server's certificate).
    world_args = argparse.Namespace(launcher=args.launcher, cli=args.cli, publish=args.publish, game=args.game,
                                    keys=args.release_dir, port=args.port, road="release_road",
                                    artifacts=os.path.dirname(args.artifacts))

    def in_namespace(w):
        set_up_namespace(args, w.tmp)
        road(args, w)

    return e2e.run_road(e2e.World(world_args), "release_road", in_namespace)


if __name__ == "__main__":
    sys.exit(main())
