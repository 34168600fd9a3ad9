#!/usr/bin/env python3
"""One launcher per data folder, and one writer of it, with the real launcher under Xvfb.

Roads (one per run, each with its own X server and data folder):
  two_starts        a second start brings the first window up and ends with 0; one window stays
  killed_first      kill -9 of a launcher that wrote and started a game that outlives it: the next
                    start opens its window and writes (no lock left behind, none inherited)
  reopen_unpacking  the window is closed while an archive unpacks; lunvar-cli is refused meanwhile;
                    a start then waits for that launcher to end and opens afterwards
  restart           "plugin:process|restart" with the real launcher as its own successor
  held_elsewhere    the folder held by a launcher that says it has no window: the start waits out its
                    bound and fails with 101 and its text; one that says it raised its window: 0
  stopped           the first launcher stopped (SIGSTOP) with its queue full of earlier knocks: a start
                    waits out its bound and fails with 101; once it runs again, a start raises it
  never_accepts     a planted listener on the socket that never accepts, its queue full: 101 likewise
Usage: instance_roads.py LAUNCHER CLI ROAD
"""
import fcntl
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import start_xvfb  # noqa: E402
from roads import RoadFailure, check, wait_until  # noqa: E402

IDENTIFIER = "com.lunvar.launcher"
REFUSED = "outro processo do Lunvar Launcher está gravando nesta pasta"

COMMON = """
const failures = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const invoke = (name, args) => window.__lunvar.invoke(name, args);
"""

# Stays until the test writes the record {"version": "stop"}.
HOLD = COMMON + """
console.log("INSTANCE-HOLDING");
for (;;) {
  const record = await invoke("read_local_version");
  if (record && record.version === "stop") break;
  await sleep(100);
}
return { failures };
"""

# Writes (so it holds the data folder), starts a game that outlives it, and stays.
HOLD_WITH_GAME = COMMON + """
await invoke("write_local_version", { version: "first", hashSha256: "aa" });
await invoke("launch_game", { exePath: "@GAME@" });
console.log("INSTANCE-HOLDING");
for (;;) await sleep(1000);
"""

WRITE = COMMON + """
try {
  await invoke("write_local_version", { version: "@VERSION@", hashSha256: "bb" });
} catch (e) {
  failures.push("write refused: " + e);
}
return { failures };
"""

# Starts unpacking and returns, so that the window closes while the archive unpacks.
UNPACK_THEN_CLOSE = COMMON + """
invoke("extract_zip", { zipPath: "@ZIP@", destPath: "@DEST@" }).then(
  () => console.log("UNPACK-DONE"), (e) => console.log("UNPACK-FAILED " + e));
await sleep(300);
return { failures };
"""

# The first run restarts; the successor, the same program, finds the record and writes after it.
RESTART = COMMON + """
const record = await invoke("read_local_version");
if (record === null) {
  await invoke("write_local_version", { version: "before-restart", hashSha256: "aa" });
  console.log("RESTARTING");
  await invoke("plugin:process|restart");
  return { failures: ["restart answered instead of ending the process"] };
}
if (record.version !== "before-restart") failures.push("the successor read " + JSON.stringify(record));
// The first launcher takes its time to end (LUNVAR_TEST_EXIT_DELAY_MS) and holds the folder until
// it has: the successor writes after that.
await sleep(3000);
try {
  await invoke("write_local_version", { version: "after-restart", hashSha256: "bb" });
} catch (e) {
  failures.push("the successor's write refused: " + e);
}
return { failures, successor: true };
"""




class Run:
    """One launcher process with a probe; its output (page console included) read as it comes."""

    def __init__(self, world, probe, name, **env_extra):
        path = os.path.join(world.tmp, f"probe-{name}.js")
        with open(path, "w", encoding="utf-8") as f:
            f.write(probe)
        env = dict(world.env, LUNVAR_TEST_PROBE=path, **env_extra)
        self.name = name
        self.lines = []  # (monotonic time, line)
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.proc = subprocess.Popen([world.launcher], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, errors="replace")
        self.ended_at = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        threading.Thread(target=self._watch, daemon=True).start()

    def _read(self):
        # Until every writer of the pipe is gone: a successor started by this process included.
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append((time.monotonic(), line))
                self.cond.notify_all()

    def _watch(self):
        self.proc.wait()
        self.ended_at = time.monotonic()

    def text(self):
        with self.cond:
            return "".join(line for _, line in self.lines)

    def line_time(self, needle):
        with self.cond:
            return next((t for t, line in self.lines if needle in line), None)

    def wait_line(self, needle, timeout=60):
        return wait_until(lambda: self.line_time(needle), f"{self.name}: '{needle}'\n{self.text()}", timeout)

    def results(self):
        with self.cond:
            return [json.loads(line[len("PROBE-RESULT: "):]) for _, line in self.lines
                    if line.startswith("PROBE-RESULT: ")]

    def finish(self, timeout=90):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise RoadFailure(f"{self.name} did not end:\n{self.text()}")
        self.reader.join(timeout=timeout)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()


class World:
    def __init__(self, launcher, cli):
        self.launcher, self.cli = launcher, cli
        self.tmp = tempfile.mkdtemp(prefix="lunvar-instance-")
        self.app_data = os.path.join(self.tmp, "data", IDENTIFIER)
        self.xvfb, self.display = start_xvfb()
        # A bound of its own, so that a launcher that wrongly waits fails in seconds, not minutes.
        self.env = dict(os.environ, DISPLAY=self.display, NO_AT_BRIDGE="1", XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        HOME=self.tmp, LUNVAR_TEST_INSTANCE_WAIT_MS="20000")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.runs = []

    def start(self, probe, name, **env_extra):
        run = Run(self, probe, name, **env_extra)
        self.runs.append(run)
        return run

    def windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Lunvar Launcher$"],
                             env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True, timeout=30)
        return out.stdout.split()

    def record(self):
        try:
            with open(os.path.join(self.app_data, "version.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return None

    def write_record(self, version):
        os.makedirs(self.app_data, exist_ok=True)
        with open(os.path.join(self.app_data, "version.json"), "w", encoding="utf-8") as f:
            json.dump({"version": version, "hash_sha256": "00"}, f)

    def close(self):
        for run in self.runs:
            run.kill()
        self.xvfb.kill()
        self.xvfb.wait()
        subprocess.run(["rm", "-rf", self.tmp])


def passed(run, what):
    results = run.results()
    check(results, f"{what}: no probe result\n{run.text()}")
    check(not results[-1].get("failures"), f"{what}: {results[-1].get('failures')}")
    return results[-1]


def road_two_starts(w):
    first = w.start(HOLD, "first")
    first.wait_line("INSTANCE-HOLDING")
    second = w.start(HOLD, "second")
    code = second.finish(timeout=30)
    check(code == 0, f"the second start ends with 0, not {code}:\n{second.text()}")
    check("PROBE-STARTED" not in second.text(), "the second start opened no page of its own")
    first.wait_line("INSTANCE-RAISED", timeout=15)
    check(len(w.windows()) == 1, f"one launcher window, saw {w.windows()}")
    w.write_record("stop")
    check(first.finish() == 0, "the first launcher ends with 0 once its window closes")
    passed(first, "first")
    return "second start: exit 0, first window raised, one window"


def road_killed_first(w):
    pid_file = os.path.join(w.tmp, "game.pid")
    game = os.path.join(w.tmp, "game", "otclient.exe")
    os.makedirs(os.path.dirname(game))
    with open(game, "w") as f:
        f.write(f"#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 300\n")
    os.chmod(game, 0o755)
    first = w.start(HOLD_WITH_GAME.replace("@GAME@", game), "first")
    first.wait_line("INSTANCE-HOLDING")
    game_pid = int(wait_until(lambda: os.path.exists(pid_file) and open(pid_file).read().strip(), "the game"))
    try:
        first.kill()
        os.kill(game_pid, 0)  # the game outlives the launcher
        second = w.start(WRITE.replace("@VERSION@", "second"), "second")
        code = second.finish()
        check(code == 0, f"the start after kill -9 ends with 0, not {code}:\n{second.text()}")
        passed(second, "second")
        check(w.record() == {"version": "second", "hash_sha256": "bb"}, f"the second start wrote: {w.record()}")
    finally:
        os.kill(game_pid, signal.SIGKILL)
    return "after kill -9, with the game still running: the next start opened and wrote"


def road_reopen_unpacking(w):
    archive = os.path.join(w.tmp, "game.zip")
    dest = os.path.join(w.app_data, "cliente")
    block = os.urandom(1 << 20)
    # Large enough that the unpacking outlasts the window's closing and lunvar-cli's call even on an
    # idle machine, where the unpacking threads write some 1 GB a second into the page cache.
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
        for i in range(1600):
            z.writestr(f"data/part{i:03}.bin", block[i:] + block[:i])
    probe = UNPACK_THEN_CLOSE.replace("@ZIP@", archive).replace("@DEST@", dest)
    first = w.start(probe, "first")
    first.wait_line("PROBE-RESULT")
    wait_until(lambda: not w.windows(), "the first window to close")
    check(first.proc.poll() is None, "the archive unpacked before the window closed; nothing was tested")
    cli = subprocess.run([w.cli, "invoke", "write_local_version", '{"version":"cli","hashSha256":"cc"}'],
                         env=w.env, capture_output=True, text=True, timeout=60)
    check(cli.returncode == 1 and REFUSED in cli.stdout, f"lunvar-cli refused while unpacking: {cli.stdout}{cli.stderr}")
    check(w.record() is None, "lunvar-cli wrote nothing")
    check(first.proc.poll() is None, "the archive unpacked before lunvar-cli was refused; nothing was tested")
    second = w.start(WRITE.replace("@VERSION@", "reopened"), "second")
    opened = second.wait_line("PROBE-STARTED", timeout=120)
    check(first.finish() == 0, f"the first launcher ends with 0:\n{first.text()}")
    check(first.ended_at is not None and first.ended_at <= opened,
          "the second launcher opened only after the first had ended")
    check(second.finish() == 0, f"the second launcher ends with 0:\n{second.text()}")
    passed(second, "second")
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            target = os.path.join(dest, info.filename)
            check(os.path.isfile(target) and os.path.getsize(target) == info.file_size, f"{info.filename} unpacked")
    check(w.record() == {"version": "reopened", "hash_sha256": "bb"}, f"record {w.record()}")
    return (f"reopened {opened - second.started:.1f} s after its start, "
            f"{opened - first.ended_at:.2f} s after the first ended; lunvar-cli refused meanwhile")


def road_restart(w):
    # The restarting launcher ends slowly: a successor that found it running would give up.
    run = w.start(RESTART, "restart", LUNVAR_TEST_EXIT_DELAY_MS="1500")
    check(run.finish(timeout=120) == 0, f"the restarting launcher ends with 0:\n{run.text()}")
    text = run.text()
    check("RESTARTING" in text and text.count("PROBE-STARTED") == 2, f"the successor opened its page:\n{text}")
    check(passed(run, "successor").get("successor"), f"the last result is the successor's:\n{text}")
    check(w.record() == {"version": "after-restart", "hash_sha256": "bb"}, f"record {w.record()}")
    return "the real launcher restarted into itself, and the successor wrote"


def waits_out_its_bound(w, name):
    """A start beside a launcher that will not hand over: it ends with 101 and its text after its
    bound (1.5 s here), never waiting for ever and never opening a window."""
    waiting = w.start(HOLD, name, LUNVAR_TEST_INSTANCE_WAIT_MS="1500", LUNVAR_TEST_NO_DIALOGS="1")
    code = waiting.finish(timeout=30)
    text = waiting.text()
    check(code == 101, f"a start that waited out its bound ends with 101, not {code}:\n{text}")
    check("Erro ao iniciar o Lunvar Launcher: outro Lunvar Launcher ainda está terminando" in text, text)
    check("PROBE-STARTED" not in text, "no window while another launcher holds the folder")
    return waiting.ended_at - waiting.started


def fill_queue(path):
    """Connects to the socket at `path` until its listener's queue is full, as the knocks of
    earlier starts leave it when nobody accepts them; a blocking connect would then wait."""
    queued = []
    while len(queued) < 1000:
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.setblocking(False)
        try:
            peer.connect(path)
        except BlockingIOError:
            peer.close()
            return queued
        queued.append(peer)
    raise RoadFailure("the listener's queue never filled")


def all_stopped(pid):
    tasks = os.listdir(f"/proc/{pid}/task")
    states = []
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return all(state in ("T", "t") for state in states)


def road_stopped(w):
    first = w.start(HOLD, "first")
    first.wait_line("INSTANCE-HOLDING")
    queued = []
    os.kill(first.proc.pid, signal.SIGSTOP)
    try:
        # The signal arrives on its own time: until every thread has stopped, the answering one may
        # still accept a knock and leave room in the queue.
        wait_until(lambda: all_stopped(first.proc.pid), "the first launcher to stop", 10)
        queued = fill_queue(os.path.join(w.app_data, "instance.sock"))
        took = waits_out_its_bound(w, "beside-stopped")
    finally:
        os.kill(first.proc.pid, signal.SIGCONT)
        for peer in queued:
            peer.close()
    # Running again, it answers the knocks it had queued and then a new start's.
    raised = w.start(HOLD, "raised")
    code = raised.finish(timeout=30)
    check(code == 0 and "PROBE-STARTED" not in raised.text(), f"raised: {code}\n{raised.text()}")
    w.write_record("stop")
    check(first.finish() == 0, f"the first launcher ends with 0:\n{first.text()}")
    return f"beside a stopped launcher: 101 after {took:.1f} s; running again, it was raised"


def road_never_accepts(w):
    os.makedirs(w.app_data, exist_ok=True)
    lock = open(os.path.join(w.app_data, "instance.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    path = os.path.join(w.app_data, "instance.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    queued = fill_queue(path)
    try:
        took = waits_out_its_bound(w, "beside-planted")
    finally:
        for peer in queued:
            peer.close()
        server.close()
        lock.close()
    return f"beside a listener that never accepts: 101 after {took:.1f} s"


def road_held_elsewhere(w):
    """The folder held by a stand-in launcher on the same lock and socket."""
    os.makedirs(w.app_data, exist_ok=True)
    lock = open(os.path.join(w.app_data, "instance.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(os.path.join(w.app_data, "instance.sock"))
    server.listen(8)
    reply = [b"0"]

    def answer():
        while True:
            try:
                peer, _ = server.accept()
            except OSError:
                return
            peer.sendall(reply[0])
            peer.close()

    threading.Thread(target=answer, daemon=True).start()
    try:
        waits_out_its_bound(w, "no-window")
        reply[0] = b"1"
        raised = w.start(HOLD, "raised")
        check(raised.finish(timeout=30) == 0 and "PROBE-STARTED" not in raised.text(), raised.text())
    finally:
        server.close()
        lock.close()
    return "no window: waited, then 101 with its text; raised: 0"


ROADS = {name[len("road_"):]: fn for name, fn in globals().items() if name.startswith("road_")}


def main():
    launcher, cli, road = sys.argv[1], sys.argv[2], sys.argv[3]
    w = World(os.path.abspath(launcher), os.path.abspath(cli))
    try:
        print(f"{road}: {ROADS[road](w)}")
        return 0
    except RoadFailure as e:
        print(f"FAILED {road}: {e}")
        return 1
    finally:
        w.close()


if __name__ == "__main__":
    sys.exit(main())
