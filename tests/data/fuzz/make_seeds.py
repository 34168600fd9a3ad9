#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed corpora beside this script (tests/data/fuzz/<harness>/).

Run again to remake them; the minisign key pair is made anew each time with the real tool and
only its public half and the signatures are kept.
"""
import base64
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "hardening"))
import make_hostile  # noqa: E402


def put(harness, name, data):
    folder = os.path.join(HERE, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def bridge_args():
    put("bridge_args", "download", 'download_game_update\n{"url":"https://127.0.0.1/game.zip",'
        '"destPath":"/tmp/game.zip","expectedSha256":"AB","extra":1}')
    put("bridge_args", "extract_missing", 'extract_zip\n{"destPath":"cliente"}')
    put("bridge_args", "null_path", 'delete_game_folder\n{"path":null}')
    put("bridge_args", "wrong_types", 'write_local_version\n{"version":1.5,"hashSha256":[true]}')
    put("bridge_args", "bytes_payload", "launch_game\n\x00\x01raw")
    put("bridge_args", "service", "plugin:updater|check\n{}")
    put("bridge_args", "refused_service", "plugin:dialog|confirm\n{}")
    put("bridge_args", "letter_case", "launch_Game\n[]")
    put("bridge_args", "open_url", "plugin:opener|open_url\nhttps://example.org/news")


def safe_name():
    for i, name in enumerate([b"a/../b", b"./x", b"../x", b"a/../../x", b"/x", b"\\x", b"C:x", b"C:\\x",
                              b"\\\\server\\share\\x", b"\\\\?\\C:\\x", b"data\\", b"dir/CON.txt",
                              b"a.\\b ", b"x\x00y", b"d/./e//f/..\\g"]):
        put("safe_name", "name%02d" % i, name)


def version_record():
    put("version_record", "written", '{\n  "version": "1.2.3",\n  "hash_sha256": "ab\\u0001\\"c"\n}')
    put("version_record", "reversed", '{"hash_sha256":"x","version":"y"}')
    put("version_record", "extra", '{"version":"1","hash_sha256":"2","other":{"a":[1,2]}}')
    put("version_record", "duplicate", '{"version":"1","version":"2","hash_sha256":"3"}')
    put("version_record", "number", '{"version":1,"hash_sha256":"3"}')
    put("version_record", "trailing", '{"version":"1","hash_sha256":"3"} x')
    put("version_record", "empty_object", "{}")


def progress():
    def payload(downloaded, total, announced):
        return struct.pack("<QQB", downloaded, total, 1 if announced else 0)
    put("progress", "third", payload(1, 3, True))
    put("progress", "whole", payload(1 << 30, 1 << 30, True))
    put("progress", "zero_total", payload(5, 0, True))
    put("progress", "no_total", payload(16384, 0, False))
    put("progress", "huge", payload((1 << 64) - 1, 1, True))


def resume_record():
    put("resume_record", "written", '{"url":"https://h/g.zip","sha256":"%s","validator":"\\"v1\\"","length":3145728}'
        % ("a" * 64))
    put("resume_record", "dated", '{"url":"u","sha256":"s","validator":"Wed, 21 Oct 2026 07:28:00 GMT","length":1}')
    put("resume_record", "negative_length", '{"url":"u","sha256":"s","validator":"v","length":-1}')
    put("resume_record", "empty_validator", '{"url":"u","sha256":"s","validator":"","length":1}')
    put("resume_record", "no_validator", '{"url":"u","sha256":"s","length":1}')
    put("resume_record", "header_in_validator", '{"url":"u","sha256":"s","validator":"v\\r\\nX-Evil: 1","length":1}')
    put("resume_record", "length_as_text", '{"url":"u","sha256":"s","validator":"v","length":"1"}')
    put("resume_record", "huge_length", '{"url":"u","sha256":"s","validator":"v","length":18446744073709551616}')
    put("resume_record", "array", "[1]")


def content_range():
    for i, text in enumerate(["bytes 0-9/10", "bytes 5-9/10", "bytes 5-9/*", "bytes */10", "bytes 9-5/10",
                              "bytes 5-10/10", "bytes -5-9/10", "bytes 5-9/10 ", "items 5-9/10",
                              "bytes 99999999999999999999-9/10", "bytes 1048576-3146048/3146049",
                              "bytes 18446744073709551614-18446744073709551614/18446744073709551615"]):
        put("content_range", "range%02d" % i, text)


def manifest():
    sig = base64.b64encode(b"untrusted comment: x\nRW..\ntrusted comment: y\nsig").decode()
    put("manifest", "platforms", '{"version":"v0.1.4","notes":"n","pub_date":"2026-01-02T03:04:05Z",'
        '"platforms":{"windows-x86_64-nsis":{"url":"https://h/i.exe","signature":"%s"},'
        '"windows-x86_64":{"url":"https://h/j.exe","signature":"%s"}}}' % (sig, sig))
    put("manifest", "single", '{"name":"0.1.4-beta.1+b.7","url":"https://h/i.exe","signature":"%s",'
        '"pub_date":"2026-01-02T03:04:05.123+03:00"}' % sig)
    put("manifest", "other_platform", '{"version":"0.1.2","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}}')
    put("manifest", "bad_date", '{"version":"0.1.4","pub_date":"02/01/2026","url":"u","signature":"s"}')


def semver():
    put("semver", "mixed", "0.1.3\nv0.1.4-beta.1\n0.1.3+build.5")
    put("semver", "pre", "1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta")
    put("semver", "numbers", "1.0.0-rc.1\n1.0.0-rc.11\nvv1.0.0-0.3.7")
    put("semver", "invalid", "01.2.3\n1.2\n1.2.3-")


def minisign():
    work = tempfile.mkdtemp()
    try:
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL)
        data = b"MZ installer bytes for the seed corpus\n" * 3
        target = os.path.join(work, "installer.exe")
        with open(target, "wb") as f:
            f.write(data)
        key = open(pub, "rb").read()
        for kind, extra in (("prehashed", []), ("legacy", ["-l"])):
            subprocess.run(["minisign", "-S", *extra, "-s", sec, "-t", "lunvar seed", "-m", target],
                           check=True, stdout=subprocess.DEVNULL)
            signature = open(target + ".minisig", "rb").read()
            put("minisign", kind, struct.pack("<H", len(key)) + key + struct.pack("<H", len(signature)) + signature + data)
        put("minisign", "altered", struct.pack("<H", len(key)) + key + struct.pack("<H", len(signature)) + signature +
            data[:-1] + b"!")
    finally:
        shutil.rmtree(work)


def extract():
    folder = os.path.join(HERE, "extract")
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp()
    try:
        make_hostile.archives(work)
        for name in ("slip_unicode_path", "slip_nul_in_name", "symlink_then_through", "overlapping", "cp437_names",
                     "crc_mismatch", "crc_mismatch_deflate", "declared_smaller_deflate", "declared_larger_deflate",
                     "file_then_file_below", "zip64", "encrypted",
                     "method_bzip2", "empty_archive"):
            shutil.copy(os.path.join(work, name + ".zip"), os.path.join(folder, name + ".zip"))
    finally:
        shutil.rmtree(work)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("otclient.exe", b"MZ" + b"\x00" * 200)
        z.writestr("data/", b"")
        z.writestr("data\\maps\\a.bin", bytes(range(256)) * 4)
        z.writestr("a/../b.txt", b"b\n")
    put("extract", "layout.zip", buffer.getvalue())


def text():
    for i, data in enumerate([b"otclient.exe", "Usu\u00e1rio \u6e38\U0001f3ae".encode(), b"a\xffb", b"\xe6\xb8x",
                              b"\xc0\xaf\xed\xa0\x80", b"\xf4\x90\x80\x80\xf0\x9f\x8e", b"OTClient.EXE \xc3\x80"]):
        put("text", "text%02d" % i, data)


if __name__ == "__main__":
    for make in (bridge_args, safe_name, version_record, progress, resume_record, content_range, manifest, semver, minisign, extract,
                 text):
        make()
