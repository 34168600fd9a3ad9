#!/usr/bin/env python3
"""lunvar-cli's public output: one JSON line per event, a final result or error line, and
exit status 0, 1 or 2. Each case runs the real program in a fresh data folder."""
import json
import os
import subprocess
import sys
import tempfile

CLI = sys.argv[1]


def run(args, data_home):
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    proc = subprocess.run([CLI, *args], env=env, capture_output=True, text=True, timeout=60)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    return proc.returncode, lines, proc.stderr


def main() -> int:
    failures = []
    with tempfile.TemporaryDirectory(prefix="lunvar-cli-") as tmp:
        app = os.path.join(tmp, "com.lunvar.launcher")
        victim = os.path.join(tmp, "victim")
        os.makedirs(victim)
        with open(os.path.join(victim, "keep.txt"), "w") as f:
            f.write("keep me")
        record = {"version": "1.2.0", "hash_sha256": "ab" * 32}
        cases = [
            # (what, args, exit status, expected lines)
            ("a cheap app query", ["invoke", "plugin:app|version"], 0, [{"result": "0.1.3"}]),
            ("names are case-sensitive", ["invoke", "launch_Game"], 1,
             [{"error": "Command launch_Game not found"}]),
            ("operations outside the permission set", ["invoke", "plugin:dialog|confirm"], 1,
             [{"error": "Command plugin:dialog|confirm not allowed by ACL"}]),
            ("a value of the wrong type", ["invoke", "delete_game_folder", '{"path":5}'], 1,
             [{"error": "invalid args `path` for command `delete_game_folder`: "
                        "invalid type: integer `5`, expected a string"}]),
            ("no record yet is null", ["invoke", "read_local_version"], 0,
             [{"result": None}]),
            ("a record is written", ["invoke", "write_local_version",
                                     json.dumps({"version": record["version"], "hashSha256": record["hash_sha256"]})],
             0, [{"result": None}]),
            ("and read back", ["invoke", "read_local_version"], 0,
             [{"result": record}]),
            ("events print before the result, in order",
             ["invoke", "plugin:event|emit", '{"event":"probe","payload":{"n":1}}'], 0,
             [{"event": "probe", "payload": {"n": 1}}, {"result": None}]),
            ("the data folder follows XDG_DATA_HOME",
             ["invoke", "plugin:path|resolve_directory", '{"directory":15}'], 0, [{"result": app}]),
            ("the shell answers its own version", ["invoke", "plugin:app|shell_version"], 0, [{"result": "1.0.0"}]),
            ("a service name without an operation names nothing", ["invoke", "plugin:foo"], 1,
             [{"error": "Command plugin:foo not found"}]),
            # A failed call sends no event: waiting for one would never end.
            ("a failed call does not wait for its event",
             ["invoke", "delete_game_folder", '{"path":5}', "--wait-event", "game-exited"], 1,
             [{"error": "invalid args `path` for command `delete_game_folder`: "
                        "invalid type: integer `5`, expected a string"}]),
            ("a time-out beyond what the clock counts is none",
             ["invoke", "plugin:app|version", "--timeout", "1e10"], 0, [{"result": "0.1.3"}]),
            ("a path cut short by a NUL is refused",
             ["invoke", "delete_game_folder", json.dumps({"path": victim + "\u0000/x"})], 1,
             [{"error": "Falha ao deletar '" + victim + "\u0000/x': path contains a NUL character"}]),
            # The file server's trailing slash is dropped before any address is built from it.
            ("a file server with a trailing slash",
             ["invoke", "plugin:updater|check", "--file-server", "https://127.0.0.1:1/"], 1,
             [{"error": "Falha ao consultar atualizações: error sending request for url "
                        "(https://127.0.0.1:1/lunvar_launcher/launcher_update.json)"}]),
        ]
        for what, args, status, expected in cases:
            code, lines, err = run(args, tmp)
            if (code, lines) != (status, expected):
                failures.append(f"{what}: exit {code}, lines {lines}, stderr {err!r}")

        if not os.path.exists(os.path.join(victim, "keep.txt")):
            failures.append("the folder before the NUL was touched")

        for what, args in [("no arguments", []), ("an unknown option", ["invoke", "x", "--bogus"]),
                           ("arguments that are not JSON", ["invoke", "write_local_version", "{"]),
                           ("arguments nested deeper than 64 levels", ["invoke", "x", "[" * 65 + "]" * 65]),
                           ("a time-out of inf", ["invoke", "x", "--timeout", "inf"]),
                           ("a file server with a path", ["invoke", "x", "--file-server", "https://h.example/p"]),
                           ("a file server with a query", ["invoke", "x", "--file-server", "https://h.example?q"]),
                           ("a file server of another scheme", ["invoke", "x", "--file-server", "http://h.example"]),
                           # settings reports the build alone: nothing may stand in for a compiled-in value
                           ("settings with a file server", ["settings", "--file-server", "https://h.example"])]:
            proc = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
            if proc.returncode != 2 or proc.stdout or "usage: lunvar-cli" not in proc.stderr:
                failures.append(f"usage fault, {what}: exit {proc.returncode}, stderr {proc.stderr!r}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
