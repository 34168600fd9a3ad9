#!/usr/bin/env python3
"""lunvar-publish packs the same folder into the same bytes, so an unchanged file is the same run
in every version, and writes the index of runs beside every archive, one made elsewhere included;
verify refuses an index that does not describe its archive.

Usage: publish_runs.py LUNVAR_PUBLISH
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


def main():
    publish = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            return subprocess.run([publish, *args], capture_output=True, text=True, timeout=120)

        def pack(folder, out, version="1.0.0"):
            proc = run("game", "--version", version, "--base-url", "https://127.0.0.1:8443", "--out", out,
                       "--from", folder)
            if proc.returncode != 0:
                failures.append(f"pack {folder}: {proc.stderr.strip()}")
                return None, None
            name = f"lunvar-game-{version}.zip"
            with open(os.path.join(out, name), "rb") as f:
                archive = f.read()
            with open(os.path.join(out, name + ".runs.json")) as f:
                index = json.load(f)
            return archive, index

        rng = random.Random(3)
        game = os.path.join(tmp, "game")
        files = {"otclient.exe": bytes(rng.getrandbits(8) for _ in range(40000))}
        for i in range(12):
            files[f"data/{i:02d}.txt"] = (f"arquivo {i}\n" * (100 + 40 * i)).encode()
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(game, rel)), exist_ok=True)
            with open(os.path.join(game, rel), "wb") as f:
                f.write(data)

        first, first_index = pack(game, os.path.join(tmp, "a"))
        # Other times and permissions on disk change nothing in the archive; only whether a file
        # may be run counts, as the launcher keeps that when it unpacks.
        later = time.time() + 3600
        for rel in files:
            os.utime(os.path.join(game, rel), (later, later))
        os.chmod(os.path.join(game, "data/00.txt"), 0o600)
        second, second_index = pack(game, os.path.join(tmp, "b"))
        if first is None or first != second or first_index != second_index:
            failures.append("the same folder packed twice gave other bytes")

        # (what changes, runs of the first version that the second still has)
        entries = len(files)
        changes = [
            ("one file, same size", "data/05.txt", files["data/05.txt"].replace(b"arquivo", b"ARQUIVO")),
            ("one file, larger", "data/05.txt", files["data/05.txt"] + b"mais\n" * 500),
        ]
        for what, rel, data in changes:
            changed = os.path.join(tmp, "changed-" + what.replace(" ", "-").replace(",", ""))
            shutil.copytree(game, changed)
            with open(os.path.join(changed, rel), "wb") as f:
                f.write(data)
            _, index = pack(changed, os.path.join(changed + "-out"), "1.0.1")
            if index is None or first_index is None:
                continue
            old = {run[2] for run in first_index["runs"]}
            kept = sum(1 for run in index["runs"] if run[2] in old)
            fetched = [run for run in index["runs"] if run[2] not in old]
            print(f"{what}: {len(index['runs'])} runs, {kept} kept, {len(fetched)} to fetch "
                  f"({sum(r[1] for r in fetched)} of {index['length']} bytes)")
            # Every entry but the changed one, and not the directory, whose offsets and CRC moved.
            if len(index["runs"]) != entries + 1 or kept != entries - 1:
                failures.append(f"{what}: {kept} of {len(index['runs'])} runs kept, expected {entries - 1}")
            if not index["packer"].startswith("libzip ") or not index["packer"].endswith(" deflate 6"):
                failures.append(f"{what}: packer {index['packer']}")

        # An archive made elsewhere still gets an index, which verify reads back.
        elsewhere = os.path.join(tmp, "elsewhere.zip")
        with zipfile.ZipFile(elsewhere, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, data in files.items():
                z.writestr(rel, data)
        out = os.path.join(tmp, "c")
        _, index = pack(elsewhere, out)
        if index is not None and (index["packer"] != "desconhecido" or len(index["runs"]) != entries + 1):
            failures.append(f"archive made elsewhere: {index['packer']}, {len(index['runs'])} runs")

        # verify refuses an index whose run does not match the archive's bytes.
        if index is not None:
            index_path = os.path.join(out, "lunvar-game-1.0.0.zip.runs.json")
            index["runs"][1][2] = "0" * 64
            with open(index_path, "w") as f:
                json.dump(index, f)
            proc = run("verify", "--dir", out, "--base-url", "https://127.0.0.1:8443")
            if proc.returncode != 1 or "trecho 1" not in proc.stderr:
                failures.append(f"verify of a wrong index: exit {proc.returncode}, {proc.stderr.strip()}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
