#!/usr/bin/env python3
"""End-to-end roads of the launcher in its real window under Xvfb, against nginx over HTTPS on
127.0.0.1 serving what lunvar-publish wrote at test time.

Each road starts its own X server, file server and data folder. The page is read by a probe
script (test builds run it in the page and print its result); the probe prints each change of
the action bar as an "E2E-MARK" console line, which this driver follows to act in the window
with xdotool (clicks on JOGAR, REPARAR, a news link, the game's own window and the dialog) and
to take screenshots into the artifacts folder.

Usage: e2e.py --launcher L --cli C --publish P --game G --next-launcher N --real-next-launcher R --keys DIR --port PORT
              --artifacts DIR ROAD
"""
import argparse
import fcntl
import json
import os
import random
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from demo_facts import template_facts  # noqa: E402
from roads import RoadFailure, check, wait_until  # noqa: E402
DEMO = os.path.join(SOURCE, "tools", "demo")
IDENTIFIER = "com.lunvar.launcher"
WAIT = 120  # seconds; generous, since only outcomes are checked




def act_until(act, done, what, attempts=5, each=15):
    """A click whose effect shows: repeated when a busy display dropped it, until it shows."""
    for _ in range(attempts):
        act()
        try:
            return wait_until(done, what, timeout=each)
        except RoadFailure:
            continue
    raise RoadFailure(f"no effect after {attempts} attempts: {what}")


class Display:
    """An Xvfb of its own, numbered by the server itself."""

    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                piece = f.read(1)
                if not piece:
                    break
                number += piece
        check(number.strip(), "Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.name), capture_output=True,
                              text=True, timeout=30).stdout

    def find_window(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", "^" + title + "$").split()
        return out[-1] if out else None

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                values[k] = int(v)
        return values

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], capture_output=True, timeout=30)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class FileServer:
    """nginx with the demo's configuration, on the build's port, as a plain child process."""

    def __init__(self, root, state, keys, port, rate, ranges=True, plain=False):
        os.makedirs(os.path.join(state, "nginx-tmp"), exist_ok=True)
        template = open(os.path.join(DEMO, "nginx.conf.in"), encoding="utf-8").read()
        if not ranges:  # a server that answers every request in full, Range or not
            template = template.replace("limit_rate @RATE@;", "limit_rate @RATE@;\n                max_ranges 0;")
        if plain:  # an origin behind an edge that brings its own TLS
            check("listen 127.0.0.1:@PORT@ ssl;" in template, "the demo's listen line has changed")
            template = template.replace("listen 127.0.0.1:@PORT@ ssl;", "listen 127.0.0.1:@PORT@;")
        conf = (template.replace("@USER_LINE@", "user root root;" if os.geteuid() == 0 else "")
                .replace("@DAEMON@", "off").replace("@STATE@", state).replace("@ROOT@", root)
                .replace("@PORT@", str(port)).replace("@RATE@", rate)
                .replace("@CERT@", os.path.join(keys, "tls", "server-chain.pem"))
                .replace("@KEY@", os.path.join(keys, "tls", "server.key")))
        for key, value in template_facts().items():
            conf = conf.replace(key, value)
        self.conf = os.path.join(state, "nginx.conf")
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(conf)
        probe = socket.socket()
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as nginx does: closing connections may linger
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            raise RoadFailure(f"port {port} of the end-to-end server is taken; reconfigure with another "
                              "-DLUNVAR_E2E_PORT")
        finally:
            probe.close()
        self.access_log = os.path.join(state, "nginx-access.log")
        self.proc = subprocess.Popen(["nginx", "-c", self.conf, "-p", state, "-e", os.path.join(state, "nginx-error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def listening():
            if self.proc.poll() is not None:
                raise RoadFailure("nginx ended: " + self.proc.stderr.read().decode(errors="replace"))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_until(listening, "nginx to listen")

    def lines_for(self, suffix):
        try:
            lines = open(self.access_log, encoding="utf-8", errors="replace").read().splitlines()
        except FileNotFoundError:
            return []
        return [line for line in lines if f"{suffix} HTTP" in line]

    def requests_for(self, suffix):
        try:
            lines = open(self.access_log, encoding="utf-8", errors="replace").read().splitlines()
        except FileNotFoundError:
            return 0
        return sum(1 for line in lines if f" {suffix} " in line or f"{suffix} HTTP" in line)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(proc, port, what, log):
    def ready():
        if proc.poll() is not None:
            raise RoadFailure(f"{what} ended: " + open(log, encoding="utf-8", errors="replace").read())
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    wait_until(ready, what + " to listen")


class Edge:
    """A CDN's edge between the launcher and the demo server, as plain child processes: nginx for
    TLS on the launcher's own address, Varnish behind it, the demo's nginx behind that as the
    origin on a loopback port of its own (plain HTTP: Varnish speaks no TLS to its backends)."""

    def __init__(self, world, rate):
        # The world ends whatever has started, should a later step fail.
        world.edge = self
        self.origin = self.varnish = self.front = None
        self.state = os.path.join(world.tmp, "edge")
        self.log = os.path.join(self.state, "edge-access.log")
        self.artifacts = world.artifacts
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.state, "tmp", sub), exist_ok=True)
        origin_port = free_port()
        varnish_port = wait_until(lambda: (lambda p: p != origin_port and p)(free_port()), "a second free port")
        self.origin = FileServer(os.path.dirname(world.www), os.path.join(world.tmp, "server"), world.args.keys,
                                 origin_port, rate, plain=True)
        self.origin_url = f"http://127.0.0.1:{origin_port}"
        edge_dir = os.path.join(HERE, "edge")
        vcl = os.path.join(self.state, "edge.vcl")
        with open(vcl, "w", encoding="utf-8") as f:
            f.write(open(os.path.join(edge_dir, "edge.vcl.in"), encoding="utf-8").read()
                    .replace("@ORIGIN_PORT@", str(origin_port)))
        # -F: in the foreground, ended with this road; -j none: no jail user to hand the files to.
        varnish_log = os.path.join(self.state, "varnishd.log")
        with open(varnish_log, "w") as out:
            self.varnish = subprocess.Popen(["varnishd", "-F", "-j", "none", "-n", os.path.join(self.state, "varnish"),
                                             "-a", f"127.0.0.1:{varnish_port}", "-T", "none", "-f", vcl,
                                             "-s", "malloc,256m"], stdout=out, stderr=subprocess.STDOUT)
        listening(self.varnish, varnish_port, "varnishd", varnish_log)
        conf = (open(os.path.join(edge_dir, "front.conf.in"), encoding="utf-8").read()
                .replace("@USER_LINE@", "user root root;" if os.geteuid() == 0 else "")
                .replace("@STATE@", self.state).replace("@PORT@", str(world.args.port))
                .replace("@VARNISH_PORT@", str(varnish_port))
                .replace("@CERT@", os.path.join(world.args.keys, "tls", "server-chain.pem"))
                .replace("@KEY@", os.path.join(world.args.keys, "tls", "server.key")))
        with open(os.path.join(self.state, "front.conf"), "w", encoding="utf-8") as f:
            f.write(conf)
        front_log = os.path.join(self.state, "front-error.log")
        self.front = subprocess.Popen(["nginx", "-c", os.path.join(self.state, "front.conf"), "-p", self.state,
                                       "-e", front_log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listening(self.front, world.args.port, "the edge's nginx", front_log)

    def entries(self):
        """The edge's answers so far: (method, path, status, bytes, cache, range, if-range, origin)."""
        try:
            lines = open(self.log, encoding="utf-8", errors="replace").read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            head, _, quoted = line.partition(' "')
            method, path, code, sent, cache = head.split(" ")
            extra = ('"' + quoted).split('" "')
            out.append((method, path, int(code), int(sent), cache, *(v.strip('"') for v in extra)))
        return out

    def close(self):
        for proc in (self.front, self.varnish):
            if proc and proc.poll() is None:
                proc.terminate()  # varnishd ends its child on SIGTERM; nginx its workers
                proc.wait(timeout=30)
        if self.origin:
            self.origin.close()
        # The edge's answers, Varnish's own output and what the origin sent, for the artifacts.
        logs = [(self.log, "edge-access.log"), (os.path.join(self.state, "varnishd.log"), "varnishd.log")]
        if self.origin:
            logs.append((self.origin.access_log, "origin-nginx-access.log"))
        for log, name in logs:
            if os.path.exists(log):
                shutil.copy(log, os.path.join(self.artifacts, name))


class Launch:
    """One run of the launcher with a probe; follows its marks."""

    def __init__(self, world, probe, params, name, program=None, env_extra=None):
        source = (open(os.path.join(HERE, "probes", "common.js"), encoding="utf-8").read() + "\n" +
                  open(os.path.join(HERE, "probes", probe + ".js"), encoding="utf-8").read())
        source = source.replace("@PARAMS@", json.dumps(json.dumps(params)))
        probe_file = os.path.join(world.tmp, f"probe-{name}.js")
        with open(probe_file, "w", encoding="utf-8") as f:
            f.write(source)
        env = dict(world.env, LUNVAR_TEST_PROBE=probe_file, **(env_extra or {}))
        self.world = world
        self.name = name
        self.log_path = os.path.join(world.artifacts, f"{name}.log")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.lines = []
        self.marks = []
        self.result = None
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([program or world.args.launcher], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            self.log.flush()
            with self.cond:
                self.lines.append(line)
                at = line.find("E2E-MARK ")
                if at >= 0:
                    try:
                        self.marks.append(json.loads(line[at + len("E2E-MARK "):]))
                    except json.JSONDecodeError:
                        pass
                if line.startswith("PROBE-RESULT: "):
                    self.result = json.loads(line[len("PROBE-RESULT: "):])
                elif line.startswith("PROBE-ERROR: "):
                    self.result = {"failures": ["probe error: " + line.strip()]}
                self.cond.notify_all()

    def wait_mark(self, pred, what, timeout=WAIT):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for m in self.marks:
                    if pred(m):
                        return m
                if self.proc.poll() is not None and not self.reader.is_alive():
                    raise RoadFailure(f"{self.name}: the launcher ended before {what} (see {self.log_path})")
                left = end - time.monotonic()
                if left <= 0:
                    raise RoadFailure(f"{self.name}: gave up waiting for {what} (see {self.log_path})")
                self.cond.wait(min(left, 0.5))

    def wait_state(self, pred, what, timeout=WAIT):
        return self.wait_mark(lambda m: m.get("name") == "state" and pred(m["state"]), what, timeout)

    def left_status(self, status):
        """A test that holds once a state other than `status` is marked after this moment."""
        start = len(self.marks)
        return lambda: any(m["name"] == "state" and m["state"]["status"] != status for m in self.marks[start:])

    def finish(self, timeout=WAIT):
        """Waits for the probe's result and the end of the process; fails on any failure."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise RoadFailure(f"{self.name}: the launcher did not end (see {self.log_path})")
        self.reader.join(timeout=10)
        check(self.result is not None, f"{self.name}: no probe result (see {self.log_path})")
        print(f"{self.name}: " + json.dumps({k: v for k, v in self.result.items() if k != "trace"},
                                              ensure_ascii=False))
        check(not self.result.get("failures"), f"{self.name}: {self.result.get('failures')}")
        check(code == 0, f"{self.name}: the launcher ended with {code} after its window closed")
        return self.result

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=10)


class World:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="lunvar-e2e-")
        os.chmod(self.tmp, 0o755)  # nginx's worker reads the published folder
        self.road = args.road
        self.artifacts = os.path.join(args.artifacts, args.road)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.www = os.path.join(self.tmp, "www", "lunvar_launcher")
        self.data = os.path.join(self.tmp, "data")
        self.app_data = os.path.join(self.data, IDENTIFIER)
        self.base_url = f"https://127.0.0.1:{args.port}"
        self.display = Display()
        self.env = dict(os.environ, DISPLAY=self.display.name, XDG_DATA_HOME=self.data,
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"), HOME=self.tmp, NO_AT_BRIDGE="1",
                        GTK_A11Y="none")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.server = None
        self.edge = None
        self.shots = 0

    def serve(self, rate="3m", ranges=True):
        os.makedirs(self.www, exist_ok=True)
        if self.server:
            self.server.close()
        self.server = FileServer(os.path.dirname(self.www), os.path.join(self.tmp, "server"), self.args.keys,
                                 self.args.port, rate, ranges)

    def run(self, *cmd, **kw):
        proc = subprocess.run(list(cmd), capture_output=True, text=True, env=kw.get("env", self.env), timeout=300)
        with open(os.path.join(self.artifacts, "commands.log"), "a", encoding="utf-8") as log:
            log.write("$ " + " ".join(cmd) + "\n" + proc.stdout + proc.stderr + "\n")
        if kw.get("ok", True):
            check(proc.returncode == 0, f"{cmd[0]} {cmd[1]} failed: {proc.stdout}{proc.stderr}")
        return proc

    def game_folder(self, version, files=40, data_mib=6):
        """A game made at test time: the demo client, its version file, data to download."""
        folder = os.path.join(self.tmp, "game-src", version)
        os.makedirs(os.path.join(folder, "data", "maps"), exist_ok=True)
        shutil.copy(self.args.game, os.path.join(folder, "otclient.exe"))
        os.chmod(os.path.join(folder, "otclient.exe"), 0o755)
        with open(os.path.join(folder, "VERSION.txt"), "w") as f:
            f.write(version + "\n")
        rng = random.Random(version)
        with open(os.path.join(folder, "data", "things.pak"), "wb") as f:
            f.write(rng.randbytes(data_mib << 20))
        for i in range(files):
            with open(os.path.join(folder, "data", "maps", f"region-{i:04}.otbm"), "wb") as f:
                f.write(rng.randbytes(2048) + b"\0" * 30000)
        return folder

    def publish_game(self, version, source=None, **kw):
        self.run(self.args.publish, "game", "--version", version, "--base-url", self.base_url, "--out", self.www,
                 "--from", source or self.game_folder(version, **kw))
        return json.load(open(os.path.join(self.www, "game_version.json"), encoding="utf-8"))

    def publish_changed(self, version, previous, changed_maps):
        """The game folder `previous` with a few map files changed, published as `version`;
        returns the new folder and the archive's name."""
        folder = os.path.join(self.tmp, "game-src", version)
        shutil.copytree(previous, folder)
        with open(os.path.join(folder, "VERSION.txt"), "w") as f:
            f.write(version + "\n")
        rng = random.Random("changed " + version)
        for i in changed_maps:
            with open(os.path.join(folder, "data", "maps", f"region-{i:04}.otbm"), "wb") as f:
                f.write(rng.randbytes(3000) + b"\0" * 20000)
        record = self.publish_game(version, source=folder)
        return folder, os.path.basename(record["download_url"])

    def publish_news(self):
        self.run(self.args.publish, "news", "--markdown", os.path.join(DEMO, "news.md"), "--out", self.www)

    def install_with_cli(self, version):
        """Puts a published version in place with the host's own commands (lunvar-cli)."""
        record = json.load(open(os.path.join(self.www, "game_version.json"), encoding="utf-8"))
        zip_path = os.path.join(self.app_data, "game.zip")
        os.makedirs(self.app_data, exist_ok=True)
        archive = os.path.join(self.www, os.path.basename(record["download_url"]))
        shutil.copy(archive, zip_path)
        cli = self.args.cli
        self.run(cli, "invoke", "extract_zip", json.dumps({"zipPath": zip_path,
                                                           "destPath": os.path.join(self.app_data, "cliente")}))
        self.run(cli, "invoke", "write_local_version", json.dumps({"version": version,
                                                                   "hashSha256": record["hash_sha256"]}))

    def launch(self, probe, params, name=None, **kw):
        return Launch(self, probe, params, name or probe, **kw)

    def shot(self, what):
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02}-{what}.png")
        self.display.screenshot(path)
        return path

    def click_in_launcher(self, at):
        window = wait_until(lambda: self.display.find_window("Lunvar Launcher"), "the launcher window")
        g = self.display.geometry(window)
        self.display.click(g["X"] + at["x"], g["Y"] + at["y"])

    def local_record(self):
        try:
            return json.load(open(os.path.join(self.app_data, "version.json"), encoding="utf-8"))
        except FileNotFoundError:
            return None

    def check_installed(self, version):
        record = self.local_record()
        published = json.load(open(os.path.join(self.www, "game_version.json"), encoding="utf-8"))
        check(record == {"version": version, "hash_sha256": published["hash_sha256"]}, f"local record {record}")
        client = os.path.join(self.app_data, "cliente", "otclient.exe")
        check(os.access(client, os.X_OK), "cliente/otclient.exe is an executable program")
        with open(os.path.join(self.app_data, "cliente", "VERSION.txt")) as f:
            check(f.read().strip() == version, "the unpacked game is the published one")

    def close(self):
        if self.server:
            self.server.close()
        if self.edge:
            self.edge.close()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---- roads -------------------------------------------------------------------------------


def road_install_play_restart(w):
    w.publish_news()
    w.publish_game("1.0.0")
    w.serve()
    run = w.launch("install_play", {"version": "1.0.0"}, "first-start")
    run.wait_state(lambda s: s["pct"] is not None, "download progress")
    w.shot("update-progress")
    run.wait_state(lambda s: s["label"] == "Instalando atualização" and s["pct"] is not None, "the unpacking")
    w.shot("unpacking")
    ready = run.wait_mark(lambda m: m["name"] == "ready", "READY")
    w.shot("ready")
    act_until(lambda: w.click_in_launcher(ready["button_at"]), run.left_status("Pronto para jogar"),
              "JOGAR clicked in the window")
    run.wait_state(lambda s: s["status"] == "Jogo em execução", "JOGANDO")
    game = wait_until(lambda: w.display.find_window("Lunvar Online \\(demo\\)"), "the game's window")
    time.sleep(0.5)  # let the game draw before the picture; nothing is decided by it
    w.shot("playing")
    g = w.display.geometry(game)
    act_until(lambda: w.display.click(g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] - 50),
              lambda: not w.display.find_window("Lunvar Online \\(demo\\)"), "\"Sair do jogo\" clicked")
    run.wait_state(lambda s: s["status"] == "Pronto para jogar" and s["button"] == "JOGAR"
                   and any(m["state"]["status"] == "Jogo em execução" for m in run.marks if m["name"] == "state"),
                   "READY after the game")
    w.shot("back-to-ready")
    run.finish()
    w.check_installed("1.0.0")
    check(os.path.isfile(os.path.join(w.app_data, "game.zip")), "game.zip stays beside cliente")
    downloads = w.server.requests_for(".zip")
    check(downloads == 1, f"one archive download, saw {downloads}")

    again = w.launch("restart", {"version": "1.0.0"}, "restart")
    again.finish()
    check(w.server.requests_for(".zip") == 1, "no download on restart")


def road_corrupt_archive_repair(w):
    w.publish_news()
    record = w.publish_game("1.0.0")
    archive = os.path.join(w.www, os.path.basename(record["download_url"]))
    good = open(archive, "rb").read()
    bad = bytearray(good)
    bad[len(bad) // 2] ^= 0xFF
    with open(archive, "wb") as f:
        f.write(bad)
    w.serve()
    run = w.launch("corrupt_repair", {"version": "1.0.0", "expected": record["hash_sha256"]}, "corrupt")
    fatal = run.wait_mark(lambda m: m["name"] == "fatal", "the digest error")
    w.shot("digest-error")
    check(w.local_record() is None, "no record after the failed update")
    check(not os.path.exists(os.path.join(w.app_data, "game.zip.part")), "no partial archive left")
    with open(archive, "wb") as f:  # the operator fixes the server
        f.write(good)
    act_until(lambda: w.click_in_launcher(fatal["button_at"]), run.left_status("Erro crítico"),
              "REPARAR clicked in the window")
    run.wait_state(lambda s: s["status"] == "Pronto para jogar", "READY after repair")
    w.shot("repaired")
    run.finish()
    w.check_installed("1.0.0")


def road_game_running_refuse(w):
    w.publish_news()
    w.publish_game("1.0.0")
    w.install_with_cli("1.0.0")
    w.publish_game("1.1.0")
    w.serve()
    game_dir = os.path.join(w.tmp, "running")
    os.makedirs(game_dir)
    shutil.copy(os.path.join(w.app_data, "cliente", "otclient.exe"), game_dir)
    shutil.copy(os.path.join(w.app_data, "cliente", "VERSION.txt"), game_dir)
    game = subprocess.Popen([os.path.join(game_dir, "otclient.exe")], env=w.env)
    try:
        wait_until(lambda: w.display.find_window("Lunvar Online \\(demo\\)"), "the game's window")
        run = w.launch("refuse_kill", {"installed": "1.0.0"}, "refuse")
        run.wait_mark(lambda m: m["name"] == "prompt", "the prompt")
        dialog = wait_until(lambda: w.display.find_window("Jogo em execução"), "the confirmation dialog")
        time.sleep(0.5)  # let the dialog draw before the picture
        w.shot("confirm-dialog")
        def answer_no():
            w.display.xdotool("windowfocus", "--sync", dialog)
            w.display.xdotool("key", "--clearmodifiers", "alt+n")  # "_Não"

        act_until(answer_no, lambda: not w.display.find_window("Jogo em execução"), "\"Não\" pressed")
        run.wait_state(lambda s: s["status"] == "Versão desatualizada", "READY marked outdated")
        w.shot("outdated")
        run.finish()
        check(game.poll() is None, "the game was left running")
        check(w.local_record()["version"] == "1.0.0", "the record still names 1.0.0")
    finally:
        game.kill()
        game.wait()


def road_launcher_self_update(w):
    """The published release is the real launcher at 0.2.0: after the hand-over it must find no
    launcher running (the old one closed its window and let its lock go), open its own window,
    install the game and reach READY."""
    w.publish_news()
    w.publish_game("1.0.0")
    keys = w.args.keys
    w.run(w.args.publish, "launcher", "--version", "0.2.0", "--base-url", w.base_url, "--out", w.www,
          "--public-key", os.path.join(keys, "minisign", "demo.pub"),
          "--secret-key", os.path.join(keys, "minisign", "demo.key"),
          "--installer", "linux-x86_64=" + w.args.real_next_launcher, "--notes", "Correções")
    w.serve()
    # The launcher replaces its own file: run a copy.
    bin_dir = os.path.join(w.tmp, "bin")
    os.makedirs(bin_dir)
    program = os.path.join(bin_dir, "lunvar-launcher")
    shutil.copy(w.args.launcher, program)
    # The old launcher ends slowly after starting the new one (a test-build hook), so a new one
    # that found it still running would show it; it holds the data folder until it has ended.
    run = w.launch("launcher_update", {"next_version": "0.2.0"}, "self-update", program=program,
                   env_extra={"LUNVAR_TEST_EXIT_DELAY_MS": "1000"})
    try:
        try:
            run.wait_mark(lambda m: m["name"] == "updating", "the launcher update")
            w.shot("launcher-updating")
        except RoadFailure:
            pass  # a quick hand-over may end the process before the picture; the outcome decides
        code = run.proc.wait(timeout=WAIT)
        print(f"self-update: launcher ended with {code}")
        check(code == 0, f"the launcher ends with 0 after the hand-over, not {code}")
        check(open(program, "rb").read() == open(w.args.real_next_launcher, "rb").read(),
              "the launcher file was replaced")
        check(os.stat(program).st_mode & stat.S_IXUSR, "the replacement can be run")
        # The successor writes to the same output (it inherited it) until it ends.
        run.wait_mark(lambda m: m["name"] == "successor-ready", "the updated launcher's window at READY")
        w.shot("successor-ready")
        run.reader.join(timeout=WAIT)
        check(not run.reader.is_alive(), "the updated launcher ends once its window closes")
        check(run.result is not None and run.result.get("successor") and not run.result.get("failures"),
              f"the updated launcher's probe: {run.result}")
        w.check_installed("1.0.0")
    finally:
        run.kill()


def road_launcher_bad_signature(w):
    w.publish_news()
    w.publish_game("1.0.0")
    other = os.path.join(w.tmp, "other-key")
    os.makedirs(other)
    w.run("minisign", "-G", "-W", "-p", os.path.join(other, "k.pub"), "-s", os.path.join(other, "k.key"))
    # Signed with a key that is not the launcher's; published with the other key's check off
    # by naming its own public key, as a mistaken operator would.
    w.run(w.args.publish, "launcher", "--version", "0.2.0", "--base-url", w.base_url, "--out", w.www,
          "--public-key", os.path.join(other, "k.pub"), "--secret-key", os.path.join(other, "k.key"),
          "--installer", "linux-x86_64=" + w.args.next_launcher)
    # lunvar-publish itself refuses it against the launcher's key.
    refused = w.run(w.args.publish, "verify", "--dir", w.www, "--base-url", w.base_url, "--public-key",
                    os.path.join(w.args.keys, "minisign", "demo.pub"), ok=False)
    check(refused.returncode == 1 and "assinatura" in refused.stderr, "verify refuses the wrong key: " + refused.stderr)
    w.serve()
    bin_dir = os.path.join(w.tmp, "bin")
    os.makedirs(bin_dir)
    program = os.path.join(bin_dir, "lunvar-launcher")
    shutil.copy(w.args.launcher, program)
    run = w.launch("bad_signature", {"version": "1.0.0"}, "bad-signature", program=program)
    run.wait_mark(lambda m: m["name"] == "fatal", "the refused update")
    w.shot("bad-signature")
    result = run.finish()
    check(open(program, "rb").read() == open(w.args.launcher, "rb").read(), "the launcher file is untouched")
    print("error shown: " + str(result.get("error")))
    w.check_installed("1.0.0")


def road_news_and_link(w):
    w.publish_news()
    w.publish_game("1.0.0")
    # A slow archive: the window closes while the game download still runs, which must end the
    # launcher with 0 like any close.
    w.serve(rate="512k")
    # The operator's check through the server: the page's reads, the download, the update check.
    served = w.run(w.args.publish, "verify", "--dir", w.www, "--base-url", w.base_url, "--public-key",
                   os.path.join(w.args.keys, "minisign", "demo.pub"), "--server", "--ca",
                   os.path.join(w.args.keys, "tls", "ca.pem"))
    check("permitido para app://launcher" in served.stdout and "permitido para https://launcher.lunvar" in served.stdout
          and "download e SHA-256 pelo servidor: ok" in served.stdout,
          "verify --server: " + served.stdout)
    # Nothing else is open on the file server.
    context = ssl.create_default_context(cafile=os.path.join(w.args.keys, "tls", "ca.pem"))
    open(os.path.join(w.www, "draft.tmp"), "w").write("x")
    for method, path, allowed in (("GET", "/", False), ("GET", "/lunvar_launcher/", False),
                                  ("GET", "/lunvar_launcher/draft.tmp", False), ("GET", "/etc/passwd", False),
                                  ("POST", "/lunvar_launcher/news.json", False),
                                  ("GET", "/lunvar_launcher/news.json", True)):
        request = urllib.request.Request(w.base_url + path, method=method, data=b"x" if method == "POST" else None)
        try:
            with urllib.request.urlopen(request, context=context, timeout=30) as answer:
                status = answer.status
        except urllib.error.HTTPError as e:
            status = e.code
        check((status == 200) == allowed, f"{method} {path} answered {status}")
    # The system's default browser, for this road: a program that notes the address it got.
    opened = os.path.join(w.tmp, "opened-url")
    browser = os.path.join(w.tmp, "browser.sh")
    with open(browser, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(browser, 0o755)
    apps = os.path.join(w.data, "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=" + browser + " %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(os.path.join(w.tmp, "config"))
    with open(os.path.join(w.tmp, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                "x-scheme-handler/http=e2e-browser.desktop\n")
    run = w.launch("news", {"heading": "Temporada de Inverno chegou!"}, "news")
    link = run.wait_mark(lambda m: m["name"] == "link", "the news link")
    w.shot("news")
    act_until(lambda: w.click_in_launcher(link["at"]), lambda: os.path.exists(opened),
              "the link clicked, the system browser given it", attempts=1, each=WAIT)
    w.shot("after-link-click")
    run.finish()
    got = open(opened).read().split()
    check(got == [link["href"]], f"the browser got {got}")


def road_kill_and_recover(w):
    """kill -9 in the middle of the download, of the unpacking and around the record write;
    each time a plain start (REPARAR if it stops at an error) must reach READY."""
    w.publish_news()
    w.publish_game("1.0.0", files=1500, data_mib=3)
    w.serve(rate="2m")
    part = os.path.join(w.app_data, "game.zip.part")
    archive = os.path.join(w.app_data, "game.zip")
    findings = []

    def recover(label):
        run = w.launch("recover", {"version": "1.0.0"}, f"recover-{label}")
        result = run.finish()
        w.check_installed("1.0.0")
        repaired = any(s.get("status") == "Erro crítico" for s in result.get("trace", []))
        findings.append(f"{label}: {'REPARAR' if repaired else 'plain start'} -> READY 1.0.0")

    # 1. In the download: once the partial archive holds a few hundred KiB.
    run = w.launch("recover", {"version": "1.0.0"}, "killed-in-download")
    wait_until(lambda: os.path.exists(part) and os.path.getsize(part) > 300_000, "a partial download")
    run.kill()
    findings.append(f"download: killed with {os.path.getsize(part)} bytes in game.zip.part, "
                    f"record {w.local_record()}")
    recover("download")

    maps = os.path.join(w.app_data, "cliente", "data", "maps")

    def unpacked():
        try:
            return len(os.listdir(maps))
        except FileNotFoundError:
            return 0

    def state():
        leftovers = sorted(n for n in os.listdir(w.app_data) if n not in ("cliente", "game.zip", "webview"))
        client = os.path.exists(os.path.join(w.app_data, "cliente", "otclient.exe"))
        return f"{unpacked()} of 1500 map files, otclient.exe {'present' if client else 'absent'}, " \
               f"record {w.local_record()}, other files {leftovers}"

    client = os.path.join(w.app_data, "cliente", "otclient.exe")
    # 2. In the unpacking: once a hundred of the archive's files are out.
    # 3. At the version record: once the client, the archive's last entry, is out; the record
    #    write is all that remains.
    for label, enough, what in (("unpack", lambda: unpacked() >= 100, "100 unpacked files"),
                                ("record", lambda: os.path.exists(client), "the client unpacked")):
        os.remove(os.path.join(w.app_data, "version.json"))
        os.remove(archive)
        shutil.rmtree(os.path.join(w.app_data, "cliente"))  # so that the count below starts at 0
        run = w.launch("recover", {"version": "1.0.0"}, f"killed-in-{label}")
        wait_until(enough, what, step=0.001)
        run.kill()
        findings.append(f"{label}: killed with {state()}")
        recover(label)

    print("\n".join(findings))
    with open(os.path.join(w.artifacts, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + "\n")


def road_resume_download(w):
    """A download killed at about half: the next plain start asks nginx for the rest in one ranged
    request and the bar starts near half; then, after another kill, a server that has stopped
    answering ranges sends the whole file again and the update still ends right."""
    w.publish_news()
    part = os.path.join(w.app_data, "game.zip.part")
    findings = []

    def kill_at_half(version, name):
        record = w.publish_game(version, files=20, data_mib=8)
        size = os.path.getsize(os.path.join(w.www, os.path.basename(record["download_url"])))
        zip_name = "/" + os.path.basename(record["download_url"])
        run = w.launch("recover", {"version": version}, name)
        wait_until(lambda: os.path.exists(part) and os.path.getsize(part) >= size // 2, "half of the download")
        run.kill()
        kept = os.path.getsize(part)
        check(os.path.exists(part + ".json"), "the record of the unfinished download stays beside it")
        findings.append(f"{version}: killed with {kept} of {size} bytes in game.zip.part")
        return zip_name, size, kept

    def archive_lines(zip_name):
        return [line for line in w.server.lines_for(zip_name)]

    # 1. nginx answers ranges.
    w.serve(rate="2m")
    zip_name, size, kept = kill_at_half("1.0.0", "killed-at-half")
    run = w.launch("resume", {"version": "1.0.0"}, "resumed")
    result = run.finish()
    w.check_installed("1.0.0")
    lines = archive_lines(zip_name)
    findings += ["nginx: " + line for line in lines]
    check(len(lines) == 2, f"two requests for the archive, the second for the rest: {lines}")
    check(f'" 206 {size - kept} ' in lines[1], f"one ranged request for the rest ({size - kept} bytes): {lines[1]}")
    first = result.get("first_pct")
    findings.append(f"1.0.0: the bar started at {first}% after {100 * kept // size}% was kept")
    check(first is not None and first >= 100 * kept // size, f"the bar starts where it stopped, not at {first}%")
    check(not os.path.exists(part) and not os.path.exists(part + ".json"), "nothing unfinished is left")

    # 2. Killed again against a server with ranges, continued against one without.
    zip_name, size, kept = kill_at_half("1.1.0", "killed-again")
    w.serve(rate="2m", ranges=False)
    run = w.launch("resume", {"version": "1.1.0"}, "no-ranges")
    result = run.finish()
    w.check_installed("1.1.0")
    lines = archive_lines(zip_name)
    findings += ["nginx: " + line for line in lines]
    check(len(lines) == 2 and f'" 200 {size} ' in lines[1], f"the whole archive sent again: {lines}")
    first = result.get("first_pct")
    findings.append(f"1.1.0 without ranges: the bar started at {first}%")
    check(first is not None and first < 100 * kept // size, f"the bar starts over, not at {first}%")
    print("\n".join(findings))
    with open(os.path.join(w.artifacts, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + "\n")


def road_small_update(w):
    """1.0.0 installed, 1.0.1 changes a few files: the launcher rebuilds the new archive from the
    old one, and nginx's log shows that only the index, the changed entries and the directory
    were sent. Then a server that answers no ranges: 1.0.2 comes in full, and still ends right."""
    w.publish_news()
    base = w.game_folder("1.0.0", files=40, data_mib=6)
    findings = []

    def publish_changed(version, previous, changed_maps):
        folder, name = w.publish_changed(version, previous, changed_maps)
        return folder, "/" + name

    def index_of(zip_name):
        return json.load(open(os.path.join(w.www, zip_name.lstrip("/") + ".runs.json"), encoding="utf-8"))

    def sent(line):
        return int(line.split('" ')[1].split()[1])

    def update(version, name):
        run = w.launch("recover", {"version": version}, name)
        result = run.finish()
        w.check_installed(version)
        check(not any(s.get("status") == "Erro crítico" for s in result.get("trace", [])), "no error on the way")

    w.run(w.args.publish, "game", "--version", "1.0.0", "--base-url", w.base_url, "--out", w.www, "--from", base)
    w.install_with_cli("1.0.0")
    old_index = index_of("/lunvar-game-1.0.0.zip")

    # 1. nginx answers ranges.
    folder, zip_name = publish_changed("1.0.1", base, [3, 17, 29])
    w.serve()
    update("1.0.1", "small-update")
    new_index = index_of(zip_name)
    kept = {run[2] for run in old_index["runs"]}
    changed = [run for run in new_index["runs"] if run[2] not in kept]
    changed_bytes = sum(run[1] for run in changed)
    lines = w.server.lines_for(zip_name)
    index_lines = w.server.lines_for(zip_name + ".runs.json")
    findings += ["nginx: " + line for line in index_lines + lines]
    fetched = sum(sent(line) for line in lines)
    findings.append(f"1.0.0 -> 1.0.1: {len(changed)} of {len(new_index['runs'])} runs changed, {changed_bytes} bytes; "
                    f"{len(lines)} ranged requests sent {fetched} of {new_index['length']} bytes")
    check(len(index_lines) == 1 and '" 200 ' in index_lines[0], f"the index fetched once: {index_lines}")
    check(lines and all('" 206 ' in line for line in lines), f"only ranged answers for the archive: {lines}")
    check(changed_bytes <= fetched <= changed_bytes + 64 * 1024 * (len(lines) - 1),
          f"only the changed runs were sent ({fetched} bytes for {changed_bytes})")

    # 2. A server that answers no ranges: the full download, in the same call.
    _, zip_name = publish_changed("1.0.2", folder, [5])
    w.serve(ranges=False)
    update("1.0.2", "no-ranges")
    lines = w.server.lines_for(zip_name)
    findings += ["nginx without ranges: " + line for line in lines]
    size = index_of(zip_name)["length"]
    check(lines and f'" 200 {size} ' in lines[-1], f"the whole archive sent at the end: {lines}")
    print("\n".join(findings))
    with open(os.path.join(w.artifacts, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + "\n")


def road_repair_mends_install(w):
    """1.0.0 installed by the launcher; then the client is taken away (as a security suite
    quarantines it) and a data file is damaged. JOGAR fails, REPARAR installs the game again from
    the archive kept beside it, without asking nginx for the archive, and JOGAR starts the game.
    Second row: one data run of the kept archive is damaged too, and the repair fetches the index
    and that run alone."""
    w.publish_news()
    record = w.publish_game("1.0.0")
    zip_name = "/" + os.path.basename(record["download_url"])
    w.serve()
    w.launch("recover", {"version": "1.0.0"}, "install").finish()
    w.check_installed("1.0.0")
    archive = os.path.join(w.app_data, "game.zip")
    things = os.path.join(w.app_data, "cliente", "data", "things.pak")
    things_bytes = open(things, "rb").read()
    findings = []

    def damage(path, at):
        with open(path, "r+b") as f:
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ 0xFF]))

    def click(run, mark, leaving, what):
        at = run.wait_mark(lambda m: m["name"] == mark, what)
        act_until(lambda: w.click_in_launcher(at["button_at"]), run.left_status(leaving), what + " clicked")

    def repair_and_play(name, kept_whole):
        os.remove(os.path.join(w.app_data, "cliente", "otclient.exe"))
        damage(things, len(things_bytes) // 2)
        archive_lines = len(w.server.lines_for(zip_name))
        index_lines = len(w.server.lines_for(zip_name + ".runs.json"))
        run = w.launch("repair_play", {"version": "1.0.0", "kept_whole": kept_whole}, name)
        click(run, "ready", "Pronto para jogar", "JOGAR")
        click(run, "fatal", "Erro crítico", "REPARAR")
        w.shot(name + "-repairing")
        click(run, "repaired", "Pronto para jogar", "JOGAR after the repair")
        game = wait_until(lambda: w.display.find_window("Lunvar Online \\(demo\\)"), "the game's window")
        w.shot(name + "-playing")
        g = w.display.geometry(game)
        act_until(lambda: w.display.click(g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] - 50),
                  lambda: not w.display.find_window("Lunvar Online \\(demo\\)"), "\"Sair do jogo\" clicked")
        run.finish()
        w.check_installed("1.0.0")
        check(open(things, "rb").read() == things_bytes, "the damaged data file is whole again")
        new_archive = w.server.lines_for(zip_name)[archive_lines:]
        new_index = w.server.lines_for(zip_name + ".runs.json")[index_lines:]
        findings.extend(f"{name}: nginx: {line}" for line in new_index + new_archive)
        return new_archive, new_index

    # 1. The kept archive is whole: not one request for it, nor for its index.
    sent_archive, sent_index = repair_and_play("repair-kept-archive", True)
    check(sent_archive == [] and sent_index == [], f"no request for the archive: {sent_archive + sent_index}")
    findings.append("repair with a whole game.zip: no archive request")

    # 2. One map file's run of the kept archive damaged too: the index and that run are fetched.
    index = json.load(open(os.path.join(w.www, zip_name.lstrip("/") + ".runs.json"), encoding="utf-8"))
    runs = sorted(index["runs"], key=lambda run: run[1])
    offset, length, _ = runs[len(runs) // 2]
    damage(archive, offset + length // 2)
    sent_archive, sent_index = repair_and_play("repair-damaged-archive", False)
    check(len(sent_index) == 1 and '" 200 ' in sent_index[0], f"the index fetched once: {sent_index}")
    check(len(sent_archive) == 1 and f'" 206 {length} ' in sent_archive[0],
          f"one ranged request for the damaged run ({length} bytes): {sent_archive}")
    findings.append(f"repair with one damaged run of {length} bytes: the index and that run")
    print("\n".join(findings))
    with open(os.path.join(w.artifacts, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + "\n")


def road_edge_cache(w):
    """The launcher behind a CDN's edge (Varnish, with nginx for TLS) in front of the demo server:
    a first install cut at half and resumed, the page's reads from both origins, a small update
    whose ranges the edge answers with the origin's validators, a second player's small update
    from the edge alone, and a release published while the edge holds the previous documents."""
    w.publish_news()
    findings = []
    ca = os.path.join(w.args.keys, "tls", "ca.pem")
    context = ssl.create_default_context(cafile=ca)
    part = os.path.join(w.app_data, "game.zip.part")

    def fetch(url, headers=None, method="GET"):
        request = urllib.request.Request(url, headers=headers or {}, method=method)
        try:
            with urllib.request.urlopen(request, context=None if url.startswith("http:") else context,
                                        timeout=30) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def edge_since(mark, name):
        return [e for e in w.edge.entries()[mark:] if e[1] == "/lunvar_launcher/" + name]

    def origin_bytes(lines):
        return sum(int(line.split('" ')[1].split()[1]) for line in lines)

    def report(what, entries, origin_lines):
        hits = sum(1 for e in entries if e[4] == "HIT")
        findings.append(f"{what}: {len(entries)} requests at the edge, {hits} hits, "
                        f"{sum(e[3] for e in entries)} bytes to the launcher; {len(origin_lines)} requests and "
                        f"{origin_bytes(origin_lines)} bytes from the origin")
        findings.extend("  edge: " + " ".join(map(str, e)) for e in entries)
        findings.extend("  origin: " + line for line in origin_lines)

    def update(version, name, probe="recover"):
        run = w.launch(probe, {"version": version}, name)
        result = run.finish()
        w.check_installed(version)
        check(not any(st.get("status") == "Erro crítico" for st in result.get("trace", [])),
              f"{name}: no error on the way")
        return result

    # 1. First install, cut at half and resumed: the edge fills from the origin once.
    record = w.publish_game("1.0.0", files=20, data_mib=8)
    zip_name = os.path.basename(record["download_url"])
    size = os.path.getsize(os.path.join(w.www, zip_name))
    Edge(w, rate="2m")
    run = w.launch("recover", {"version": "1.0.0"}, "edge-killed-at-half")
    wait_until(lambda: os.path.exists(part) and os.path.getsize(part) >= size // 2, "half of the download")
    run.kill()
    kept = os.path.getsize(part)
    result = update("1.0.0", "edge-resumed", probe="resume")
    archive = edge_since(0, zip_name)
    origin = w.edge.origin.lines_for("/" + zip_name)
    report(f"1.0.0, first install cut at {kept} of {size} bytes and resumed", archive, origin)
    check(len(archive) == 2 and archive[1][2] == 206 and archive[1][3] == size - kept
          and archive[1][5] == f"bytes={kept}-" and archive[1][6] not in ("", "-"),
          f"the rest asked for with If-Range and answered 206 by the edge: {archive}")
    check(len(origin) == 1 and f'" 200 {size} ' in origin[0], f"the origin sent the archive once: {origin}")
    check(result.get("first_pct") is not None and result["first_pct"] >= 100 * kept // size,
          f"the bar starts where it stopped, not at {result.get('first_pct')}%")
    # A second player, the first one's copy at 1.0.0, for the update from the edge alone.
    second_data = os.path.join(w.tmp, "data-second")
    shutil.copytree(w.data, second_data, ignore=shutil.ignore_patterns("webview"))

    # 2. The page's reads through the edge from both origins: each answer names its own origin
    # whichever variant the edge stored before, a request without one (or from a stranger) gets
    # no permission from another's copy, and the operator's verify agrees.
    origins = [template_facts()["@WEBVIEW2_PAGE_ORIGIN@"], template_facts()["@WEBKITGTK_PAGE_ORIGIN@"]]
    # (Origin sent, Access-Control-Allow-Origin expected)
    asked = [(origins[0], origins[0]), (origins[1], origins[1]), (None, None), ("https://outro.example", None),
             (origins[1], origins[1]), (origins[0], origins[0])]
    for name in ("game_version.json", "news.json"):
        for origin, allowed in asked:
            code, headers, _ = fetch(f"{w.base_url}/lunvar_launcher/{name}", {"Origin": origin} if origin else {})
            check(code == 200 and headers.get("Access-Control-Allow-Origin") == allowed
                  and headers.get("Vary") == "Origin" and headers.get("Cache-Control") == "no-cache",
                  f"{name} for {origin} through the edge: {code} {dict(headers)}")
    mark = len(w.edge.entries())
    served = w.run(w.args.publish, "verify", "--dir", w.www, "--base-url", w.base_url, "--server", "--ca", ca)
    check("permitido para " + origins[0] in served.stdout and "permitido para " + origins[1] in served.stdout,
          "verify --server through the edge: " + served.stdout)
    findings.append("verify --server through the edge: " + ", ".join(
        f"{e[0]} {e[1].rsplit('/', 1)[1]} {e[2]} {e[4]}" for e in w.edge.entries()[mark:]))

    # 3. A small update: the edge answers the ranges, with the origin's validators.
    base = os.path.join(w.tmp, "game-src", "1.0.0")

    folder, zip_name = w.publish_changed("1.0.1", base, [3, 11, 17])
    size = os.path.getsize(os.path.join(w.www, zip_name))
    mark = len(w.edge.entries())
    update("1.0.1", "edge-small-update")
    archive = edge_since(mark, zip_name)
    index = edge_since(mark, zip_name + ".runs.json")
    origin = w.edge.origin.lines_for("/" + zip_name) + w.edge.origin.lines_for("/" + zip_name + ".runs.json")
    report(f"1.0.0 -> 1.0.1, the first player ({size} bytes archive)", index + archive, origin)
    fetched = sum(e[3] for e in archive)
    check(archive and all(e[2] == 206 for e in archive), f"only ranged answers from the edge: {archive}")
    check(fetched < size // 4, f"the player got the changed runs only ({fetched} of {size} bytes)")
    _, at_origin, _ = fetch(f"{w.edge.origin_url}/lunvar_launcher/{zip_name}", method="HEAD")
    _, at_edge, _ = fetch(f"{w.base_url}/lunvar_launcher/{zip_name}", method="HEAD")
    check(at_edge.get("ETag") == at_origin.get("ETag") and at_edge.get("Last-Modified") == at_origin.get("Last-Modified")
          and at_edge.get("Cache-Control") == "public, max-age=31536000, immutable",
          f"the edge keeps the origin's validators and cache rule: {dict(at_edge)} / {dict(at_origin)}")
    # The validators work at the edge: a range under the right one is answered, under another one
    # the whole file comes instead.
    for validator, code in ((at_origin.get("ETag"), 206), ('"another"', 200)):
        got, headers, body = fetch(f"{w.base_url}/lunvar_launcher/{zip_name}",
                                   {"Range": "bytes=100-199", "If-Range": validator})
        check(got == code and len(body) == (100 if code == 206 else size),
              f"If-Range {validator} at the edge: {got}, {len(body)} bytes")

    # 4. A second player still on 1.0.0: the same small update, from the edge alone.
    first_player = (w.data, w.app_data, w.env)
    w.data = second_data
    w.app_data = os.path.join(w.data, IDENTIFIER)
    w.env = dict(w.env, XDG_DATA_HOME=w.data)
    names = (zip_name, zip_name + ".runs.json")
    mark, origin_marks = len(w.edge.entries()), [len(w.edge.origin.lines_for(n)) for n in names]
    update("1.0.1", "edge-second-player")
    w.data, w.app_data, w.env = first_player
    archive = edge_since(mark, zip_name) + edge_since(mark, zip_name + ".runs.json")
    origin = [line for n, at in zip(names, origin_marks) for line in w.edge.origin.lines_for(n)[at:]]
    report("1.0.0 -> 1.0.1, a second player", archive, origin)
    check(archive and all(e[4] == "HIT" for e in archive) and not origin,
          f"the second player's update came from the edge alone: {archive} / {origin}")

    # 5. A release published while the edge holds 1.0.1's documents: the next start installs it.
    code, headers, body = fetch(f"{w.base_url}/lunvar_launcher/game_version.json", {"Origin": origins[1]})
    check(code == 200 and headers.get("X-Cache") == "REVALIDATED" and json.loads(body)["version"] == "1.0.1",
          f"the edge holds 1.0.1's record and revalidates it: {code} {headers.get('X-Cache')} {body[:80]}")
    _, zip_name = w.publish_changed("1.0.2", folder, [5])
    mark = len(w.edge.entries())
    update("1.0.2", "edge-new-release")
    records = edge_since(mark, "game_version.json")
    archive = edge_since(mark, zip_name)
    report("1.0.1 -> 1.0.2 published behind the edge", records + archive, w.edge.origin.lines_for(zip_name))
    check(records and records[0][2] == 200 and records[0][4] != "HIT",
          f"the record came back from the origin, not from the edge alone: {records}")
    print("\n".join(findings))
    with open(os.path.join(w.artifacts, "findings.txt"), "w") as f:
        f.write("\n".join(findings) + "\n")


ROADS = {name[len("road_"):]: fn for name, fn in globals().items() if name.startswith("road_")}


def report_failure(w, road, error):
    """The failure, the end of each launcher's log and a last screenshot."""
    print(f"FAILED {road}: {error}")
    for name in sorted(os.listdir(w.artifacts)):
        if name.endswith(".log") and name != "commands.log":
            lines = open(os.path.join(w.artifacts, name), encoding="utf-8", errors="replace").read().splitlines()
            print(f"--- end of {name} ---\n" + "\n".join(line[:400] for line in lines[-15:]))
    w.shot("failure")
    print(f"artifacts: {w.artifacts}")


def run_road(w, name, road):
    """Runs road(w), reports a failure, and stops the road's processes either way; the exit status."""
    try:
        road(w)
    except RoadFailure as e:
        report_failure(w, name, e)
        return 1
    finally:
        w.close()
    print(f"passed {name}; artifacts: {w.artifacts}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    for opt in ("launcher", "cli", "publish", "game", "next-launcher", "real-next-launcher", "keys", "artifacts"):
        parser.add_argument("--" + opt, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("road", choices=sorted(ROADS))
    args = parser.parse_args()
    for opt in ("launcher", "cli", "publish", "game", "next_launcher", "real_next_launcher", "keys", "artifacts"):
        setattr(args, opt, os.path.abspath(getattr(args, opt)))
    # Every road looks for "otclient.exe" among all the machine's processes, and some start one:
    # roads of another build on the same machine would see each other's game. One at a time.
    lock = open(os.path.join(tempfile.gettempdir(), "lunvar-e2e-roads.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return run_road(World(args), args.road, ROADS[args.road])


if __name__ == "__main__":
    sys.exit(main())
