#!/usr/bin/env python3
"""A small game update against the full download, paired on the same data and the same line.

A game of FILES files (GAME_MB in all, half random and half zeros, like maps and textures) plus
one BIG_MB file is published as 1.0.0 with lunvar-publish; 1.0.1 changes CHANGED of the files
(5 % by default) and the big file. nginx on 127.0.0.1 serves both at RATE (12.5 MB/s, a player's
100 Mbit/s line). lunvar-cli then downloads 1.0.1 twice: in full (nothing at destPath), and over
the 1.0.0 archive (the rebuild). Figures, from nginx's log and the indexes:
  - bytes fetched by the rebuild against the changed runs plus the index
    (goal: at most 1.05x);
  - the rebuild's wall time against fetched bytes / line plus the local copying, taken as a `cp`
    of the old archive (goal: within 1.1x), the line being what the full download met at the same
    cap (whole archive / its wall time); the full download's wall time beside it;
  - the rebuild's local work (its wall time less the fetched bytes' time on that line) against `cp`.
Each figure is also printed as a BENCH-ROW line for bench/all.sh.

Usage: bench/small_update.py [--build DIR] [--files N] [--game-mb MB] [--big-mb MB] [--changed F]
                             [--rate BYTES_PER_S]
"""
import argparse
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--files", type=int, default=5000)
    p.add_argument("--game-mb", type=int, default=1300)
    p.add_argument("--big-mb", type=int, default=200)
    p.add_argument("--changed", type=float, default=0.05)
    p.add_argument("--rate", type=int, default=12_500_000)
    a = p.parse_args()
    subprocess.run(["cmake", "--build", a.build, "--target", "lunvar-cli", "lunvar-publish", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    cli = os.path.join(a.build, "tools", "cli", "lunvar-cli")
    publish = os.path.join(a.build, "tools", "publish", "lunvar-publish")
    work = tempfile.mkdtemp(prefix="lunvar-bench-update-")
    os.chmod(work, 0o755)
    nginx = None
    try:
        subprocess.run(["bash", os.path.join(ROOT, "tests", "support", "make_test_ca.sh"), os.path.join(work, "ca")],
                       check=True, capture_output=True)
        print(f"making a game of {a.files} files, {a.game_mb} MB and one of {a.big_mb} MB in {work} ...", flush=True)
        v1 = os.path.join(work, "src", "1.0.0")
        rng = random.Random(1)
        each = a.game_mb * 1_000_000 // a.files
        os.makedirs(os.path.join(v1, "data"))
        shutil.copy(os.path.join(a.build, "tools", "demo", "game", "otclient.exe"), os.path.join(v1, "otclient.exe")) \
            if os.path.exists(os.path.join(a.build, "tools", "demo", "game", "otclient.exe")) else \
            open(os.path.join(v1, "otclient.exe"), "wb").write(b"\x7fELF" + rng.randbytes(100000))

        def content(size):
            return rng.randbytes(size // 2) + b"\0" * (size - size // 2)

        for i in range(a.files):
            with open(os.path.join(v1, "data", f"f{i:05}.bin"), "wb") as f:
                f.write(content(each))
        with open(os.path.join(v1, "data", "big.pak"), "wb") as f:
            for _ in range(a.big_mb):
                f.write(rng.randbytes(1_000_000))
        v2 = os.path.join(work, "src", "1.0.1")
        shutil.copytree(v1, v2, copy_function=os.link)
        changed = rng.sample(range(a.files), int(a.files * a.changed))
        for i in changed + ["big"]:
            path = os.path.join(v2, "data", "big.pak" if i == "big" else f"f{i:05}.bin")
            size = os.path.getsize(path)
            os.remove(path)  # a hard link to 1.0.0's file
            with open(path, "wb") as f:
                f.write(content(size) if i != "big" else rng.randbytes(size))
        www = os.path.join(work, "www", "lunvar_launcher")
        port = free_port()
        base = f"https://127.0.0.1:{port}"
        for version, folder in (("1.0.0", v1), ("1.0.1", v2)):
            t0 = time.monotonic()
            subprocess.run([publish, "game", "--version", version, "--base-url", base, "--out", www, "--from", folder],
                           check=True, stdout=subprocess.DEVNULL)
            print(f"published {version} in {time.monotonic() - t0:.0f} s", flush=True)
        old_zip = os.path.join(www, "lunvar-game-1.0.0.zip")
        new_zip = os.path.join(www, "lunvar-game-1.0.1.zip")
        old_index = json.load(open(old_zip + ".runs.json"))
        new_index = json.load(open(new_zip + ".runs.json"))
        index_bytes = os.path.getsize(new_zip + ".runs.json")
        held = {r[2] for r in old_index["runs"]}
        changed_bytes = sum(r[1] for r in new_index["runs"] if r[2] not in held)
        record = json.load(open(os.path.join(www, "game_version.json")))

        nginx = start_nginx(work, port, a.rate)
        log = os.path.join(work, "nginx", "access.log")

        def download(dest, wrap=()):
            os.sync()
            start = os.path.getsize(log)
            t0 = time.monotonic()
            proc = subprocess.run([*wrap, cli, "invoke", "download_game_update",
                            json.dumps({"url": record["download_url"], "destPath": dest,
                                        "expectedSha256": record["hash_sha256"]}),
                            "--trust-ca", os.path.join(work, "ca", "ca.pem")], stdout=subprocess.PIPE, text=True)
            wall = time.monotonic() - t0
            if proc.returncode != 0:
                raise SystemExit(f"download to {dest} failed: {proc.stdout.splitlines()[-1:]}")
            with open(log) as f:
                f.seek(start)
                lines = f.read().splitlines()
            return wall, lines

        def body_bytes(lines, suffix):
            return sum(int(line.split('" ')[1].split()[1]) for line in lines if f"{suffix} HTTP" in line)

        full_dir = os.path.join(work, "full")
        os.makedirs(full_dir)
        full_wall, _ = download(os.path.join(full_dir, "game.zip"))
        rebuild_dir = os.path.join(work, "rebuild")
        os.makedirs(rebuild_dir)
        shutil.copy(old_zip, os.path.join(rebuild_dir, "game.zip"))
        os.sync()
        t0 = time.monotonic()
        shutil.copy(old_zip, os.path.join(work, "copy.zip"))
        os.sync()
        cp_wall = time.monotonic() - t0
        # BENCH_PROFILE=FILE records the rebuild with perf, to see where its time goes.
        profile = os.environ.get("BENCH_PROFILE")
        wrap = ("perf", "record", "-g", "-o", profile) if profile else tuple(os.environ.get("BENCH_WRAP", "").split())
        rebuild_wall, lines = download(os.path.join(rebuild_dir, "game.zip"), wrap)
        fetched = body_bytes(lines, "lunvar-game-1.0.1.zip") + body_bytes(lines, ".runs.json")
        ranged = sum(1 for line in lines if '" 206 ' in line)
        # The line as the full download met it (nginx's limit_rate gives somewhat less than asked,
        # and every run pays the process's start and the TLS handshake once): the floor is what
        # the fetched bytes cost on that same line, plus the copying.
        line = new_index["length"] / full_wall
        floor = fetched / line + cp_wall
        size = new_index["length"]
        local = rebuild_wall - fetched / line
        print(f"\n1.0.1: {size} bytes, {len(new_index['runs'])} runs; changed runs {changed_bytes} bytes "
              f"({100 * changed_bytes / size:.1f} %), index {index_bytes} bytes")
        print(f"rebuild: {ranged} ranged requests, {fetched} bytes fetched, {rebuild_wall:.1f} s; "
              f"full download {full_wall:.1f} s; cp of the old archive {cp_wall:.2f} s; nginx capped at "
              f"{a.rate / 1e6:.1f} MB/s, {line / 1e6:.1f} MB/s met by the full download")
        rows = [
            ("small update: bytes fetched", f"{fetched / 1e6:.1f} MB", f"{(changed_bytes + index_bytes) / 1e6:.1f} MB",
             fetched / (changed_bytes + index_bytes), "<= 1.05x changed runs + index", fetched <= 1.05 * (changed_bytes + index_bytes)),
            ("small update: wall at the player's line", f"{rebuild_wall:.1f} s", f"{floor:.1f} s", rebuild_wall / floor,
             "<= 1.1x fetched/line + copying", rebuild_wall <= 1.1 * floor),
            ("small update vs full download (wall)", f"{rebuild_wall:.1f} s", f"{full_wall:.1f} s", rebuild_wall / full_wall,
             "-", "-"),
            ("small update: local work vs cp", f"{local:.2f} s", f"{cp_wall:.2f} s", local / cp_wall, "-", "-"),
        ]
        for label, ours, peer, ratio, goal, met in rows:
            met_text = met if met == "-" else ("yes" if met else "no")
            print(f"BENCH-ROW\t{label}\t{ours}\t{peer}\t{ratio:.2f}x\t{goal}\t{met_text}")
        return 0
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_nginx(work, port, rate):
    state = os.path.join(work, "nginx")
    os.makedirs(state, exist_ok=True)
    user = "user root root;" if os.geteuid() == 0 else ""
    conf = f"""{user}
worker_processes 1;
daemon off;
pid {state}/nginx.pid;
error_log {state}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {state}/access.log;
  client_body_temp_path {state}/body;
  proxy_temp_path {state}/proxy;
  fastcgi_temp_path {state}/fastcgi;
  uwsgi_temp_path {state}/uwsgi;
  scgi_temp_path {state}/scgi;
  sendfile on;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {work}/ca/server.pem;
    ssl_certificate_key {work}/ca/server.key;
    root {work}/www;
    location /lunvar_launcher/ {{ limit_rate {rate}; }}
  }}
}}
"""
    path = os.path.join(state, "nginx.conf")
    with open(path, "w") as f:
        f.write(conf)
    open(os.path.join(state, "access.log"), "w").close()
    proc = subprocess.Popen(["nginx", "-p", state, "-c", path], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.1)
    raise SystemExit("nginx did not start")


if __name__ == "__main__":
    sys.exit(main())
