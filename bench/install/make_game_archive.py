#!/usr/bin/env python3
"""Writes a game-like ZIP archive for the extraction benchmark.
Usage: make_game_archive.py OUT.zip [FILES] [TOTAL_MB]

FILES files (default 5000) of 1 KiB to 4 MiB, about TOTAL_MB in all (default 1500), in nested
folders. About a third are stored, as already-compressed assets (textures, sounds) are in a
game; the rest are deflated text-like data (scripts, maps, tables) that shrinks about 3 to 1.
"""
import os
import random
import sys
import zipfile

out = sys.argv[1]
files = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
total = (int(sys.argv[3]) if len(sys.argv) > 3 else 1500) * 1000 * 1000
rng = random.Random(20261216)

# Sizes spread over 1 KiB .. 4 MiB on a log scale, skewed towards small files, then scaled so
# that they add up to the wanted total (and clipped back into the range).
low, high = 1024, 4 * 1024 * 1024
sizes = [low * (high / low) ** (rng.random() ** 1.6) for _ in range(files)]
for _ in range(20):
    scale = total / sum(sizes)
    sizes = [min(high, max(low, s * scale)) for s in sizes]
sizes = [int(s) for s in sizes]

words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
text = bytearray()
while len(text) < 8 * 1024 * 1024:
    line = b" ".join(rng.choice(words) for _ in range(rng.randint(3, 14)))
    text += line + b" = %d\n" % rng.randint(0, 1 << 20)
noise = os.urandom(8 * 1024 * 1024)

folders = ["data/%s/%s" % (a, b) for a in ("maps", "things", "sounds", "sprites", "modules", "fonts")
           for b in ("base", "extra", "hd", "old", "new")]
with zipfile.ZipFile(out, "w", allowZip64=True) as z:
    for i, size in enumerate(sizes):
        stored = rng.random() < 0.33
        source = noise if stored else text
        start = rng.randrange(0, len(source) - size)
        name = "%s/file%05d.%s" % (rng.choice(folders), i, "bin" if stored else "txt")
        z.writestr(zipfile.ZipInfo(name, (2026, 12, 16, 0, 0, 0)), bytes(source[start:start + size]),
                   compress_type=zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
print("%d files, %.0f MB uncompressed, %.0f MB archive" % (files, sum(sizes) / 1e6, os.path.getsize(out) / 1e6))
