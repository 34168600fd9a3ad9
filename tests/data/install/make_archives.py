#!/usr/bin/env python3
"""Makes the ZIP archives the extraction tests read. Usage: make_archives.py OUTDIR

Archives are made at test time (python3's zipfile and Info-ZIP's zip), so the hostile ones never
sit in the repository where a tool might unpack them by accident.
"""

import os
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def entries(name, items, compression=zipfile.ZIP_DEFLATED):
    """items: (entry name, bytes); a name ending in '/' or '\\' is a directory entry."""
    with zipfile.ZipFile(path(name), "w", compression) as z:
        for entry, data in items:
            info = zipfile.ZipInfo(entry)
            info.compress_type = compression
            z.writestr(info, data)


def patch(name, old, new):
    data = open(path(name), "rb").read()
    assert data.count(old) == 2, (name, old)  # local header and central directory
    open(path(name), "wb").write(data.replace(old, new))


# A game-like tree: folders that exist only through file names, both separators, "." and "..".
entries("layout.zip", [
    ("readme.txt", b"read me\n"),
    ("data/maps/a.bin", bytes(range(256)) * 64),
    ("data\\", b""),
    ("assets/", b""),
    ("a/../b.txt", b"b\n"),
    ("./dot.txt", b"dot\n"),
    ("stored.bin", b"S" * 5000),
])
# Mixed methods in one archive: stored and deflated.
with zipfile.ZipFile(path("mixed.zip"), "w") as z:
    z.writestr(zipfile.ZipInfo("stored.txt"), b"stored " * 100, compress_type=zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo("deflated.txt"), b"deflated " * 1000, compress_type=zipfile.ZIP_DEFLATED)

# Hostile first entries, one archive each (the test table names them by file).
hostile = {
    "parent.zip": "../evil.txt",
    "parent_deep.zip": "a/../../evil.txt",
    "rooted_slash.zip": "/evil.txt",
    "rooted_backslash.zip": "\\evil.txt",
    "drive_relative.zip": "C:evil.txt",
    "drive_absolute.zip": "C:\\evil.txt",
    "unc.zip": "\\\\server\\share\\evil.txt",
    "verbatim.zip": "\\\\?\\C:\\evil.txt",
    "backslash_parent.zip": "..\\evil.txt",
}
for name, entry in hostile.items():
    entries(name, [(entry, b"evil\n")])

# A NUL inside the stored name (zipfile cuts names at NUL, so the bytes are patched afterwards).
entries("nul.zip", [("evilXname.txt", b"evil\n")])
patch("nul.zip", b"evilXname.txt", b"evil\x00name.txt")

# An Info-ZIP Unicode Path field that renames a harmless stored name to a climbing one.
stored_name = b"harmless.txt"
unicode_name = "../unicode-evil.txt".encode()
field = struct.pack("<BI", 1, zlib.crc32(stored_name)) + unicode_name
with zipfile.ZipFile(path("unicode_path.zip"), "w") as z:
    info = zipfile.ZipInfo(stored_name.decode())
    info.extra = struct.pack("<HH", 0x7075, len(field)) + field
    z.writestr(info, b"evil\n")
# The same field renaming to a safe UTF-8 name, which is the name that is then used.
field = struct.pack("<BI", 1, zlib.crc32(stored_name)) + "café/été.txt".encode()
with zipfile.ZipFile(path("unicode_rename.zip"), "w") as z:
    info = zipfile.ZipInfo(stored_name.decode())
    info.extra = struct.pack("<HH", 0x7075, len(field)) + field
    z.writestr(info, b"renamed\n")

# Five good entries, then a climbing one at index 5.
entries("unsafe_at_5.zip", [("f%d.txt" % i, b"%d\n" % i) for i in range(5)] + [("../evil.txt", b"evil\n")])

# Methods other than stored and Deflate.
entries("bzip2.zip", [("b.txt", b"bzip2 " * 100)], zipfile.ZIP_BZIP2)
entries("lzma.zip", [("l.txt", b"lzma " * 100)], zipfile.ZIP_LZMA)

# A recorded CRC-32 that does not match the data.
data = b"checksummed data\n" * 10
entries("bad_crc.zip", [("crc.txt", data)], zipfile.ZIP_STORED)
patch("bad_crc.zip", struct.pack("<I", zlib.crc32(data)), struct.pack("<I", zlib.crc32(data) ^ 0xFFFFFFFF))

# Deflate data that cannot be decoded.
plain = os.urandom(4000)
entries("bad_deflate.zip", [("bad.bin", plain)])
raw = bytearray(open(path("bad_deflate.zip"), "rb").read())
start = raw.find(b"bad.bin") + len(b"bad.bin")
for i in range(start, start + 40):
    raw[i] = 0xFF
open(path("bad_deflate.zip"), "wb").write(bytes(raw))

# No entries at all; and a file that is no archive.
with zipfile.ZipFile(path("no_entries.zip"), "w"):
    pass
open(path("not_a_zip.zip"), "wb").write(b"this is not a zip archive\n" * 10)
open(path("empty_file.zip"), "wb").write(b"")

# Info-ZIP's zip: an encrypted entry, and a ZIP64 archive (end records and extra fields).
work = path("zip-src")
os.makedirs(os.path.join(work, "dir"), exist_ok=True)
open(os.path.join(work, "secret.txt"), "wb").write(b"secret\n")
open(os.path.join(work, "dir", "inner.txt"), "wb").write(b"inner\n" * 100)
for archive, args in (("encrypted.zip", ["-P", "password", "secret.txt"]),
                      ("zip64.zip", ["-fz", "-r", "secret.txt", "dir"])):
    if os.path.exists(path(archive)):
        os.remove(path(archive))
    subprocess.run(["zip", "-q", "-X", path(archive)] + args, cwd=work, check=True)
