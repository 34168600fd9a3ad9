#!/usr/bin/env python3
"""scripts/build-windows refuses a release that would point its players at the loopback server or
carry no updater key, naming the setting and how to give it, before it installs, fetches or
builds anything. A loopback build that is neither signed nor --release goes on as before (not run
here: it builds)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import check  # noqa: E402

SCRIPT = sys.argv[1]
KEY = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkK"  # any non-empty text: refused earlier or later

CASES = [
    # (what, arguments, environment, the setting the refusal names)
    ("signed, no server given", [], {"LUNVAR_SIGN_CERT": "cert.pem", "LUNVAR_UPDATER_PUBKEY": KEY},
     "LUNVAR_FILE_SERVER_BASE_URL="),
    ("--release, the loopback address given", ["--release"],
     {"LUNVAR_FILE_SERVER_BASE_URL": "https://127.0.0.1:8443", "LUNVAR_UPDATER_PUBKEY": KEY},
     "LUNVAR_FILE_SERVER_BASE_URL="),
    ("signed, localhost", [], {"LUNVAR_SIGN_CERT": "c.pem", "LUNVAR_FILE_SERVER_BASE_URL": "https://LocalHost/",
                               "LUNVAR_UPDATER_PUBKEY": KEY}, "LUNVAR_FILE_SERVER_BASE_URL="),
    ("signed, IPv6 loopback", [], {"LUNVAR_SIGN_CERT": "c.pem", "LUNVAR_FILE_SERVER_BASE_URL": "https://[::1]:9443",
                                   "LUNVAR_UPDATER_PUBKEY": KEY}, "LUNVAR_FILE_SERVER_BASE_URL="),
    ("signed, a real server but no key", [],
     {"LUNVAR_SIGN_CERT": "c.pem", "LUNVAR_FILE_SERVER_BASE_URL": "https://files.lunvar.test"},
     "LUNVAR_UPDATER_PUBKEY="),
    ("--release, an empty key", ["--release"],
     {"LUNVAR_FILE_SERVER_BASE_URL": "https://files.lunvar.test", "LUNVAR_UPDATER_PUBKEY": ""},
     "LUNVAR_UPDATER_PUBKEY="),
]

with tempfile.TemporaryDirectory(prefix="lunvar-bw-") as cache:
    base = {k: v for k, v in os.environ.items() if not k.startswith("LUNVAR_")}
    # Anything the script would fetch or build lands here first (its library cache).
    base["LUNVAR_WINDOWS_CACHE"] = cache
    for what, args, env, setting in CASES:
        proc = subprocess.run([SCRIPT, *args], env={**base, **env}, capture_output=True, text=True, timeout=60)
        check(proc.returncode == 2 and setting in proc.stderr and "build-windows:" in proc.stderr,
              f"{what}: refused naming {setting[:-1]} ({proc.returncode}: {proc.stderr.strip()!r})")
        check(not os.listdir(cache) and "==" not in proc.stderr, f"{what}: nothing installed, fetched or built first")
