#!/usr/bin/env python3
"""Writes the hostile-archive catalogue into the folder given as the only argument.

Most archives are laid out byte by byte (raw_zip) so that every field a hostile archive could
abuse is under the test's control; the compression methods come from python's zipfile and the
encrypted entry from Info-ZIP's zip.
"""
import io
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib

UTF8_FLAG = 0x0800


def unicode_path_field(stored_name: bytes, real_name: bytes, crc_of=None) -> bytes:
    """Info-ZIP Unicode Path extra field (0x7075): version 1, CRC-32 of the stored name, UTF-8 name."""
    crc = zlib.crc32(stored_name if crc_of is None else crc_of)
    body = struct.pack("<BI", 1, crc) + real_name
    return struct.pack("<HH", 0x7075, len(body)) + body


class Entry:
    def __init__(self, name: bytes, data: bytes = b"", *, method=0, flags=0, extra=b"", crc=None,
                 size=None, compressed=None, external=0, version_made=20, share_data_of=None):
        self.name = name
        self.data = data
        self.method = method
        self.flags = flags
        self.extra = extra
        self.crc = zlib.crc32(data) if crc is None else crc
        self.size = len(data) if size is None else size
        if method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            self.payload = c.compress(data) + c.flush()
        else:
            self.payload = data
        self.compressed = len(self.payload) if compressed is None else compressed
        self.external = external
        self.version_made = version_made
        self.share_data_of = share_data_of  # index of an earlier entry whose local record this one reuses


def raw_zip(entries, comment: bytes = b"", comment_of=None) -> bytes:
    """comment_of, when given, makes the archive comment from the finished archive's bytes so far."""
    out = io.BytesIO()
    offsets = []
    for e in entries:
        if e.share_data_of is not None:
            offsets.append(offsets[e.share_data_of])
            continue
        offsets.append(out.tell())
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.flags, e.method, 0, 0x21,
                              e.crc, e.compressed, e.size, len(e.name), len(e.extra)))
        out.write(e.name + e.extra + e.payload)
    directory_at = out.tell()
    for e, at in zip(entries, offsets):
        out.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.version_made, 20, e.flags, e.method, 0, 0x21,
                              e.crc, e.compressed, e.size, len(e.name), len(e.extra), 0, 0, 0, e.external, at))
        out.write(e.name + e.extra)
    directory_size = out.tell() - directory_at
    if comment_of is not None:
        comment = comment_of(directory_at, directory_size)
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), directory_size, directory_at,
                          len(comment)))
    out.write(comment)
    return out.getvalue()


def decoy_end_record(first_record_size: int):
    """A complete end record inside the comment that describes only the first directory record."""
    def make(directory_at, directory_size):
        return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, first_record_size, directory_at, 0)
    return make


def symlink(name: bytes, target: bytes) -> Entry:
    # Made on Unix (3) with mode lrwxrwxrwx in the high half of the external attributes.
    return Entry(name, target, external=(0o120777 << 16), version_made=(3 << 8) | 20)


def corrupt_deflate(name: bytes) -> Entry:
    """A Deflate entry whose data starts with a reserved block type: it fails at its first read."""
    e = Entry(name, b"q" * 100, method=8)
    e.payload = b"\xff" * 50
    e.compressed = len(e.payload)
    return e


def with_zipfile(method, files, **options) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=method, **options) as z:
        for name, data in files:
            z.writestr(name, data)
    return buffer.getvalue()


def zip64_archive() -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("big/first.bin", "w", force_zip64=True) as f:
            f.write(b"Z" * 70000)
        with z.open("second.txt", "w", force_zip64=True) as f:
            f.write(b"second\n")
    return buffer.getvalue()


def archives(folder: str):
    ok = b"ok\n"
    cases = {
        # Names that try to leave the destination, each after one harmless entry.
        "slip_parent_slash": [Entry(b"first.txt", ok), Entry(b"../evil.txt", b"evil")],
        "slip_parent_backslash": [Entry(b"first.txt", ok), Entry(b"..\\evil.txt", b"evil")],
        "slip_nested_slash": [Entry(b"first.txt", ok), Entry(b"a/b/../../../evil.txt", b"evil")],
        "slip_nested_backslash": [Entry(b"first.txt", ok), Entry(b"a\\..\\..\\evil.txt", b"evil")],
        "slip_mixed_separators": [Entry(b"first.txt", ok), Entry(b"a/..\\../evil.txt", b"evil")],
        "slip_rooted_slash": [Entry(b"first.txt", ok), Entry(b"/tmp/evil.txt", b"evil")],
        "slip_rooted_backslash": [Entry(b"first.txt", ok), Entry(b"\\evil.txt", b"evil")],
        "slip_drive_relative": [Entry(b"first.txt", ok), Entry(b"C:evil.txt", b"evil")],
        "slip_drive_backslash": [Entry(b"first.txt", ok), Entry(b"C:\\evil.txt", b"evil")],
        "slip_drive_slash": [Entry(b"first.txt", ok), Entry(b"c:/evil.txt", b"evil")],
        "slip_unc_backslash": [Entry(b"first.txt", ok), Entry(b"\\\\server\\share\\evil.txt", b"evil")],
        "slip_unc_slash": [Entry(b"first.txt", ok), Entry(b"//server/share/evil.txt", b"evil")],
        "slip_device_verbatim": [Entry(b"first.txt", ok), Entry(b"\\\\?\\C:\\evil.txt", b"evil")],
        "slip_device_dot": [Entry(b"first.txt", ok), Entry(b"\\\\.\\C:\\evil.txt", b"evil")],
        "slip_verbatim_unc": [Entry(b"first.txt", ok), Entry(b"\\\\?\\UNC\\server\\share\\evil.txt", b"evil")],
        # The stored name is harmless; the Unicode path field that libzip prefers is not.
        "slip_unicode_path": [Entry(b"first.txt", ok),
                              Entry(b"harmless.txt", b"evil", extra=unicode_path_field(b"harmless.txt", b"../evil.txt"))],
        # A NUL in the stored name, and one inside the Unicode path that renames a clean name.
        "slip_nul_in_name": [Entry(b"first.txt", ok), Entry(b"evil.txt\x00/../../x", b"evil")],
        "slip_nul_in_unicode_path": [Entry(b"first.txt", ok),
                                     Entry(b"clean.txt", b"evil", extra=unicode_path_field(b"clean.txt", b"clean\x00.txt"))],
        # A Unicode path made for another name is stale and ignored: the stored name counts.
        "stale_unicode_path": [Entry(b"kept.txt", b"kept\n",
                                     extra=unicode_path_field(b"kept.txt", b"../evil.txt", crc_of=b"other.txt"))],

        "duplicate_names": [Entry(b"same.txt", b"first copy\n"), Entry(b"same.txt", b"second\n")],
        "file_then_folder": [Entry(b"thing", b"a file\n"), Entry(b"thing/", b"")],
        "file_then_file_below": [Entry(b"thing", b"a file\n"), Entry(b"thing/inner.txt", b"inner\n")],
        "folder_then_file": [Entry(b"thing/", b""), Entry(b"thing", b"a file\n")],
        # Two directory records that point at one local record.
        "overlapping": [Entry(b"one.txt", b"shared bytes\n", method=8), Entry(b"two.txt", b"shared bytes\n", method=8,
                                                                            share_data_of=0)],
        # A link entry whose stored data names a place outside, then an entry through it.
        "symlink_then_through": [symlink(b"link", b"../../outside"), Entry(b"link/planted.txt", b"evil")],
        "symlink_absolute": [symlink(b"abs", b"/etc/passwd")],
        # Code page 437 without the UTF-8 flag: 0x82 is e acute, 0x87 is c cedilla.
        "cp437_names": [Entry(b"caf\x82/fa\x87ade.txt", b"cp437\n")],
        "utf8_names": [Entry("café/façade.txt".encode(), b"utf8\n", flags=UTF8_FLAG)],
        # Recorded CRC-32 off by one: the file is written whole, then the check fails.
        "crc_mismatch": [Entry(b"first.txt", ok), Entry(b"bad.bin", b"B" * 5000, crc=zlib.crc32(b"B" * 5000) ^ 1)],
        # Sizes recorded smaller than the data really is.
        "declared_smaller_stored": [Entry(b"short.bin", b"S" * 4000, size=1000, compressed=1000)],
        "declared_smaller_deflate": [Entry(b"short.bin", b"D" * 40000, method=8, size=1000)],
        # The opposite: a recorded size larger than the data that follows.
        "declared_larger_stored": [Entry(b"long.bin", b"L" * 100, size=100000, compressed=100000)],
        # The same faults in deflated data, which is inflated whole when it is small.
        "crc_mismatch_deflate": [Entry(b"first.txt", ok),
                                 Entry(b"bad.bin", b"B" * 5000, method=8, crc=zlib.crc32(b"B" * 5000) ^ 1)],
        "declared_larger_deflate": [Entry(b"long.bin", b"L" * 100, method=8, size=100000)],
    }
    # A failure met while later entries are already being unpacked on other threads: a large entry
    # whose fault shows only at its end, with many small entries behind it, or with a quicker fault
    # behind it. What the later entries made must be gone again, as if they had never been reached.
    big = random.Random(18).randbytes(6 << 20)
    late_crc = Entry(b"late/slow.bin", big, method=8, crc=zlib.crc32(big) ^ 1)
    behind = [Entry(b"after/n%d.txt" % n, b"after\n") for n in range(12)] + [Entry(b"afterdir/"),
                                                                               Entry(b"keep.txt", b"new\n")]
    cases["late_failure_behind_many"] = [Entry(b"first.txt", ok), late_crc] + behind
    cases["late_failure_then_quicker_one"] = [Entry(b"first.txt", ok), late_crc, corrupt_deflate(b"quick.bin")] + behind
    cases["late_failure_then_unsafe_name"] = [Entry(b"first.txt", ok), late_crc, Entry(b"../evil.txt", b"evil")]
    for name, entries in cases.items():
        write(folder, name, raw_zip(entries))

    # Archives whose comment holds the end-of-directory signature, so that a reader that takes the
    # last signature it finds reads a different directory (or none) than one that takes the first.
    # The NUL is the entry's only fault (libzip shows "clean .txt", a harmless name), so the refusal
    # stands or falls with the second reading. The signature sits far enough from the end that a
    # reader scanning back from the last possible end record meets it first.
    nul_entries = [Entry(b"first.txt", ok), Entry(b"clean\x00.txt", b"evil")]
    write(folder, "comment_holds_end_signature", raw_zip(nul_entries, comment=b"PK\x05\x06" + b"\x00" * 30))
    write(folder, "comment_holds_decoy_end_record",
          raw_zip(nul_entries, comment_of=decoy_end_record(46 + len(b"first.txt"))))
    # A few bytes declared, many megabytes inflated.
    write(folder, "deflate_bomb", raw_zip([Entry(b"bomb.bin", b"\x00" * (64 << 20), method=8, size=10)]))

    write(folder, "method_bzip2", with_zipfile(zipfile.ZIP_BZIP2, [("first.txt", b"x" * 100)]))
    write(folder, "method_lzma", with_zipfile(zipfile.ZIP_LZMA, [("first.txt", b"x" * 100)]))
    write(folder, "zip64", zip64_archive())
    write(folder, "empty_archive", with_zipfile(zipfile.ZIP_STORED, []))

    # Encryption by the real tool (traditional PKWARE encryption).
    plain = os.path.join(folder, "secret.txt")
    with open(plain, "wb") as f:
        f.write(b"secret\n")
    target = os.path.join(folder, "encrypted.zip")
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["zip", "-q", "-j", "-P", "password", target, plain], check=True)
    os.remove(plain)


def write(folder: str, name: str, data: bytes):
    with open(os.path.join(folder, name + ".zip"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    archives(sys.argv[1])
