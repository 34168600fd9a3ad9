#!/usr/bin/env python3
"""The launcher's installers and its whole Windows self-update road, under Wine.

Usage: installer_roads.py DIST RECORDER_EXE HOLDER_EXE
  DIST: the cross-built programs (lunvar-launcher.exe, lunvar-cli.exe, WebView2Loader.dll,
  lunvar-starter.exe); RECORDER_EXE: the stand-in put in a test release's launcher slot
  (tests/wine/standin_recorder.cpp); HOLDER_EXE: holds a file open without sharing, as a scanner
  does (tests/wine/hold_file.cpp).
Environment: WINE (the 64-bit loader), WINESERVER, LUNVAR_INSTALLER_PREFIX (a Wine prefix of
its own, made here when missing and reused; it is reset to an empty install on every run).

Packages are made here with packaging/make-installers from DIST: 0.1.3 as it is (signed with a
certificate made now, each signature timestamped by a time-stamp authority on loopback), 0.2.0 as the same files with the recorder in the launcher's slot, so a
started launcher leaves a line "PROGRAM|WORKING-FOLDER|COMMAND-LINE" in %TEMP%\\lunvar-started.txt. Updates are
served by nginx with the operator's example configuration over HTTPS on 127.0.0.1 (test CA),
and lunvar-cli.exe, which needs no WebView2, is the installed launcher that updates itself.
Prints one line per check; exits non-zero at the first failure.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
SUPPORT = os.path.join(REPO, "tests", "support")
sys.path.insert(0, SUPPORT)
from checks import check, fail  # noqa: E402
from demo_facts import template_facts  # noqa: E402
from timestamp_authority import TimestampAuthority  # noqa: E402
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver")
DIST, RECORDER, HOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.lunvar.launcher"
WEBVIEW2_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
PROGRAMS = ["lunvar-launcher.exe", "lunvar-cli.exe", "WebView2Loader.dll", "installer-kind"]
APP_USER_MODEL_ID = "com.lunvar.launcher"


def wait_for(what, probe, limit=120):
    """Polls `probe` until it answers something true; a bound against hanging, not a timing check."""
    for _ in range(limit * 4):
        answer = probe()
        if answer:
            return answer
        time.sleep(0.25)
    fail("never happened: " + what)


def windows_path(unix):
    return "Z:" + os.path.abspath(unix).replace("/", "\\")


class Wine:
    """One prefix, one display, one HOME: nothing the installers write leaves the test's folders."""

    def __init__(self, prefix, home, display):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64", HOME=home,
                        DISPLAY=display, WINEDLLOVERRIDES="mscoree,mshtml=")
        if not os.path.exists(os.path.join(prefix, ".complete")):
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
            self.run("wineboot", "--init")
            subprocess.run([WINESERVER, "-w"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            open(os.path.join(prefix, ".complete"), "w").close()
        subprocess.run([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        user_dir = self.unix(self.text("cmd", "/c", "echo %USERPROFILE%"))
        # The shell folders are links to HOME's; make them the prefix's own plain folders.
        for name in os.listdir(user_dir):
            if os.path.islink(os.path.join(user_dir, name)):
                os.unlink(os.path.join(user_dir, name))
                os.makedirs(os.path.join(user_dir, name))
        self.temp = self.unix(self.text("cmd", "/c", "echo %TEMP%"))
        self.local = self.unix(self.text("cmd", "/c", "echo %LOCALAPPDATA%"))
        self.appdata = self.unix(self.text("cmd", "/c", "echo %APPDATA%"))
        self.desktop = os.path.join(user_dir, "Desktop")

    def run(self, *args, timeout=300):
        # Output goes through a file: Wine's background services inherit whatever the first
        # program had, and a pipe would stay open (and this call waiting) as long as they live.
        with tempfile.TemporaryFile() as out:
            proc = subprocess.run([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            proc.stdout = out.read()
        return proc

    def start(self, *args):
        return subprocess.Popen([WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def text(self, *args):
        return self.run(*args).stdout.decode("utf-8", "replace").strip()

    def unix(self, path):
        assert path[1:3] == ":\\", path
        if path[0].upper() == "Z":
            return "/" + path[3:].replace("\\", "/")
        return os.path.join(self.prefix, "drive_" + path[0].lower(), *path[3:].split("\\"))

    def reg_values(self, key):
        """The values of a registry key, or None when it does not exist."""
        proc = self.run("reg", "query", key)
        if proc.returncode != 0:
            return None
        values = {}
        # "    NAME    REG_TYPE    DATA": names may hold blanks (the releases' paths do).
        for line in proc.stdout.decode("utf-8", "replace").splitlines():
            found = re.match(r"^\s+(.+?)\s{4}(REG_\w+)(?:\s{4}(.*))?$", line.rstrip("\r"))
            if found:
                values[found.group(1)] = found.group(3) or ""
        return values

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class Road:
    def __init__(self, work, wine):
        self.work, self.wine = work, wine
        self.install_dir = os.path.join(wine.local, "Programs", "Lunvar Launcher")
        self.started_file = os.path.join(wine.temp, "lunvar-started.txt")
        self.start_menu_link = os.path.join(wine.appdata, "Microsoft", "Windows", "Start Menu", "Programs",
                                            "Lunvar Launcher.lnk")
        self.desktop_link = os.path.join(wine.desktop, "Lunvar Launcher.lnk")

    # --- what is installed ---------------------------------------------------------------
    def started(self):
        if not os.path.exists(self.started_file):
            return []
        with open(self.started_file, encoding="utf-8") as f:
            return [line.rstrip("\r\n") for line in f if line.strip()]

    def starter(self):
        return os.path.join(self.install_dir, "lunvar-launcher.exe")

    def current(self):
        """The release folder the starter starts (current-release), or None."""
        path = os.path.join(self.install_dir, "current-release")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return os.path.join(self.install_dir, f.read().strip())

    def recorded_releases(self):
        values = self.wine.reg_values(UNINSTALL_KEY + "\\Releases") or {}
        return sorted(self.wine.unix(name) for name in values)

    def link_target(self, link):
        with open(link, "rb") as f:
            found = re.search(rb"[A-Za-z]:\\[^\x00]*?lunvar-launcher\.exe", f.read())
        return self.wine.unix(found.group(0).decode("latin-1")) if found else None

    @staticmethod
    def link_app_id(link):
        """Whether the shortcut carries the launcher's AppUserModelID (in its property store block)."""
        with open(link, "rb") as f:
            return APP_USER_MODEL_ID.encode("utf-16-le") in f.read()

    def release_folders(self):
        if not os.path.isdir(self.install_dir):
            return []
        return sorted(n for n in os.listdir(self.install_dir) if n.startswith("app-"))

    def version(self):
        values = self.wine.reg_values(UNINSTALL_KEY)
        return values.get("DisplayVersion") if values else None

    def reset(self):
        """No launcher installed, no record of one, nothing started, no player's folders."""
        for path in (self.install_dir, os.path.join(self.wine.local, "com.lunvar.launcher"),
                     self.wine.unix("C:\\players"), self.wine.unix("C:\\games")):
            shutil.rmtree(path, ignore_errors=True)
        for path in (self.start_menu_link, self.desktop_link, self.started_file):
            if os.path.exists(path):
                os.unlink(path)
        for name in os.listdir(self.wine.temp):
            if name.startswith(("lunvar-hold-", "LunvarLauncher-")):
                shutil.rmtree(os.path.join(self.wine.temp, name), ignore_errors=True)
                if os.path.exists(os.path.join(self.wine.temp, name)):
                    os.unlink(os.path.join(self.wine.temp, name))
        self.wine.run("reg", "delete", UNINSTALL_KEY, "/f")
        self.wine.run("reg", "delete", WEBVIEW2_KEY, "/f")
        for product in self.msi_products():
            self.wine.run("msiexec", "/x", product, "/quiet")

    def msi_products(self):
        proc = self.wine.run("reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall")
        keys = re.findall(r"Uninstall\\(\{[0-9A-F-]+\})", proc.stdout.decode("utf-8", "replace"))
        return [k for k in keys if (self.wine.reg_values(
            r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + k) or {}).get(
            "DisplayName") == "Lunvar Launcher"]

    def msi_version(self):
        for product in self.msi_products():
            return self.wine.reg_values(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" +
                                        product).get("DisplayVersion")
        return None

    def install(self, installer, *switches):
        proc = self.wine.run(installer, *switches)
        return proc.returncode


def digests(folder):
    out = {}
    for name in PROGRAMS:
        path = os.path.join(folder, name)
        out[name] = hashlib.sha256(open(path, "rb").read()).hexdigest() if os.path.exists(path) else None
    return out


def image_mapped(pid, program):
    """Whether the Wine process `pid` has loaded `program` (its file shows in the process's maps)."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return os.path.realpath(program) in f.read()
    except OSError:
        return False


def make_packages(work, name, dist, version, *extra):
    out = os.path.join(work, name)
    proc = subprocess.run([os.path.join(REPO, "packaging", "make-installers"), "--dist", dist, "--version", version,
                           "--out", out, *extra], capture_output=True, text=True)
    if proc.returncode != 0:
        fail(f"make-installers {name}: {proc.stderr}")
    nsis, msi = proc.stdout.split()
    return nsis, msi


def staged_dist(work, name, launcher_slot):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    for f in ("lunvar-cli.exe", "WebView2Loader.dll", "lunvar-starter.exe"):
        shutil.copy(os.path.join(DIST, f), folder)
    shutil.copy(launcher_slot, os.path.join(folder, "lunvar-launcher.exe"))
    return folder


class Server:
    """nginx with the operator's example configuration, over HTTPS on 127.0.0.1 with a test CA."""

    def __init__(self, work):
        ca = os.path.join(work, "ca")
        subprocess.run(["bash", os.path.join(SUPPORT, "make_test_ca.sh"), ca], check=True)
        self.ca = os.path.join(ca, "ca.pem")
        self.state = os.path.join(work, "nginx")
        self.www = os.path.join(self.state, "www", "lunvar_launcher")
        os.makedirs(self.www)
        for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.state, "nginx-tmp", sub))
        self.port = 18000 + os.getpid() % 1000
        with open(os.path.join(REPO, "tools", "demo", "nginx.conf.in")) as f:
            conf = f.read()
        for key, value in {"@USER_LINE@": "user root;" if os.geteuid() == 0 else "", "@DAEMON@": "off",
                           "@STATE@": self.state, "@PORT@": str(self.port), "@CERT@": os.path.join(ca, "server.pem"),
                           "@KEY@": os.path.join(ca, "server.key"), "@ROOT@": os.path.join(self.state, "www"),
                           "@RATE@": "0", **template_facts()}.items():
            conf = conf.replace(key, value)
        with open(os.path.join(self.state, "nginx.conf"), "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(["nginx", "-c", os.path.join(self.state, "nginx.conf"), "-e",
                                      os.path.join(self.state, "nginx-error.log")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("nginx listening", lambda: os.path.exists(os.path.join(self.state, "nginx.pid")), 30)
        self.base = f"https://127.0.0.1:{self.port}"

    def publish(self, version, entries, key):
        """launcher_update.json as lunvar-publish writes it; entries: {platform key: (file, bytes or None)}."""
        platforms = {}
        for platform, (path, served) in entries.items():
            name = f"LunvarLauncher-{version}-{platform}{os.path.splitext(path)[1]}"
            target = os.path.join(self.www, name)
            shutil.copy(path, target)
            subprocess.run(["minisign", "-S", "-s", key, "-m", target, "-x", target + ".minisig", "-t",
                            f"LunvarLauncher {version} {platform}"], check=True, capture_output=True,
                           stdin=subprocess.DEVNULL)
            if served is not None:  # the bytes the server hands out instead of the signed ones
                with open(target, "wb") as f:
                    f.write(served)
            with open(target + ".minisig", "rb") as f:
                platforms[platform] = {"url": f"{self.base}/lunvar_launcher/{name}",
                                       "signature": base64.b64encode(f.read()).decode()}
        with open(os.path.join(self.www, "launcher_update.json"), "w") as f:
            json.dump({"version": version, "platforms": platforms}, f, indent=2)

    def close(self):
        self.proc.terminate()  # nginx's fast shutdown ends its workers too; SIGKILL would orphan them
        self.proc.wait()


def self_update(road, server, pubkey, cli, *extra):
    """The installed launcher's own update, as the page runs it: returns (exit code, output lines)."""
    proc = road.wine.run(cli, "self-update", "--trust-ca", windows_path(server.ca), "--file-server", server.base,
                         "--pubkey", pubkey, *extra)
    lines = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines() if line.startswith("{")]
    return proc.returncode, lines


def main():
    work = tempfile.mkdtemp(prefix="lunvar-installers-")
    display_proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    display = ":" + display_proc.stdout.readline().decode().strip()
    prefix = os.environ.get("LUNVAR_INSTALLER_PREFIX") or os.path.join(work, "prefix")
    wine = Wine(prefix, os.path.join(os.path.dirname(prefix), "installer-home"), display)
    server = None
    try:
        road = Road(work, wine)
        road.reset()
        server = Server(work)
        run_roads(work, road, server)
    finally:
        if server:
            server.close()
        wine.stop()
        display_proc.kill()
        display_proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("installer roads: all checks passed")


def run_roads(work, road, server):
    wine = road.wine
    # Keys and certificates of this run only.
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(work, "m.pub"), "-s", os.path.join(work, "m.key")],
                   check=True, capture_output=True)
    pubkey = base64.b64encode(open(os.path.join(work, "m.pub"), "rb").read()).decode()
    cert, key = os.path.join(work, "sign.pem"), os.path.join(work, "sign.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=Lunvar Test Signing", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    signing = ["--sign-cert", cert, "--sign-key", key]
    new_dist = staged_dist(work, "dist-0.2.0", RECORDER)
    # Every signature is countersigned by a time-stamp authority (on loopback here).
    with TimestampAuthority(os.path.join(work, "tsa")) as tsa:
        stamped = [*signing, "--sign-timestamp", tsa.url]
        old_nsis, old_msi = make_packages(work, "0.1.3", DIST, "0.1.3", *stamped)
        new_nsis, new_msi = make_packages(work, "0.2.0", new_dist, "0.2.0", *stamped)
    hook_nsis, _ = make_packages(work, "0.2.0-hooks", new_dist, "0.2.0", "--test-hooks")
    boot_nsis, _ = make_packages(work, "0.1.3-bootstrapper", DIST, "0.1.3", "--webview2-bootstrapper", RECORDER)

    def verify_signature(path):
        """A valid Authenticode signature whose timestamp verifies against the test authority."""
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-TSA-CAfile", tsa.ca_pem, "-in", path],
                              capture_output=True, text=True)
        return (proc.returncode == 0 and "Signature verification: ok" in proc.stdout and
                "Timestamp Server Signature verification: ok" in proc.stdout)

    for path in (old_nsis, old_msi, new_nsis, new_msi):
        check(verify_signature(path), f"{os.path.basename(path)} carries a valid, timestamped Authenticode signature")
    unsigned = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", boot_nsis], capture_output=True)
    check(unsigned.returncode != 0, "an installer built without a certificate is unsigned")
    # A timestamp server that cannot be reached, or goes down during the build (at the uninstaller,
    # the 3rd signature; at the NSIS installer, the 6th), fails the build with no installer left:
    # nothing unsigned is shipped.
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        nowhere = f"http://127.0.0.1:{closed.getsockname()[1]}/"
    for what, answered in (("unreachable", None), ("down at the uninstaller", 2), ("down at the installer", 5)):
        refused_out = os.path.join(work, "0.1.3-timestamp-" + what.replace(" ", "-"))
        with TimestampAuthority(os.path.join(work, "tsa-" + what.replace(" ", "-")), fail_after=answered) as failing:
            refused = subprocess.run([os.path.join(REPO, "packaging", "make-installers"), "--dist", DIST, "--version",
                                      "0.1.3", "--out", refused_out, *signing, "--sign-timestamp",
                                      nowhere if answered is None else failing.url], capture_output=True, text=True)
        left = [f for f in os.listdir(refused_out) if f.endswith((".exe", ".msi"))] if os.path.isdir(refused_out) else []
        check(refused.returncode == 1 and not left,
              f"a timestamp server {what} fails the signing and leaves no installer: exit {refused.returncode}, "
              f"{left}, {refused.stderr.strip()[-300:]}")

    # --- A fresh install without the WebView2 runtime: the operator's bootstrapper runs ----------
    check(road.install(boot_nsis, "/S") == 0, "the installer with a bootstrapper installs silently")
    check(any("MicrosoftEdgeWebview2Setup.exe" in line and "/silent /install" in line for line in road.started()),
          f"the missing runtime's bootstrapper ran with /silent /install: {road.started()}")
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    before = len(road.started())
    check(road.install(boot_nsis, "/S") == 0 and len(road.started()) == before,
          "with the runtime present (per user) the bootstrapper is not run")
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")

    # --- Fresh silent install, read back, uninstall ----------------------------------------------
    check(road.install(old_nsis, "/S") == 0, "LunvarLauncher_0.1.3_x64-setup.exe /S ends with 0")
    folders = road.release_folders()
    check(folders == ["app-0.1.3"], f"one release folder: {folders}")
    app = os.path.join(road.install_dir, "app-0.1.3")
    installed = digests(app)
    check(all(installed.values()), "the programs are installed: " + ", ".join(PROGRAMS))
    check(open(os.path.join(app, "installer-kind")).read().strip() == "nsis", "the package records its kind: nsis")
    for name in ("lunvar-launcher.exe", "lunvar-cli.exe"):
        check(verify_signature(os.path.join(app, name)), f"installed {name} is signed and timestamped")
    check(verify_signature(os.path.join(road.install_dir, "uninstall.exe")), "the uninstaller is signed and timestamped")
    check(verify_signature(road.starter()) and road.current() == app,
          "the signed and timestamped stable starter sits at the install folder's root; current-release names app-0.1.3")
    check(road.recorded_releases() == [app], f"the installer recorded its release: {road.recorded_releases()}")
    values = wine.reg_values(UNINSTALL_KEY) or {}
    check(values.get("DisplayVersion") == "0.1.3" and values.get("DisplayName") == "Lunvar Launcher" and
          "uninstall.exe" in values.get("UninstallString", "") and values.get("Publisher") == "Lunvar",
          f"uninstall entry under HKCU (reg query): {values}")
    for link in (road.start_menu_link, road.desktop_link):
        check(os.path.exists(link) and road.link_target(link) == road.starter(),
              f"shortcut {os.path.basename(os.path.dirname(link))}/{os.path.basename(link)} names the stable starter")
    if road.link_app_id(road.start_menu_link):
        check(road.link_app_id(road.desktop_link), f"both shortcuts carry the AppUserModelID {APP_USER_MODEL_ID}")
    else:
        print("note: Wine keeps no shell properties in the shortcuts it writes; their AppUserModelID is "
              "checked on a real Windows machine (README)")
    data = os.path.join(wine.local, "com.lunvar.launcher")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "version.json"), "w") as f:
        f.write('{"version":"1.0.0","hash_sha256":"x"}')
    # A folder of the player's inside the install folder, named like a release.
    photos = os.path.join(road.install_dir, "app-photos")
    os.makedirs(photos)
    with open(os.path.join(photos, "photo.jpg"), "wb") as f:
        f.write(b"player's photo")
    wine.run(os.path.join(road.install_dir, "uninstall.exe"), "/S")
    wait_for("the uninstaller to finish", lambda: wine.reg_values(UNINSTALL_KEY) is None, 120)
    check(not os.path.exists(road.start_menu_link) and not os.path.exists(road.desktop_link) and
          not os.path.exists(app) and not os.path.exists(road.starter()),
          "the uninstaller removed its release, the starter, shortcuts and uninstall entry")
    check(sorted(os.listdir(road.install_dir)) == ["app-photos"] and
          open(os.path.join(photos, "photo.jpg"), "rb").read() == b"player's photo",
          "the player's app-photos in the install folder survives the uninstall (and keeps the folder)")
    check(os.path.exists(os.path.join(data, "version.json")), "a silent uninstall keeps the player's game data")

    # --- The self-update road with the NSIS installer --------------------------------------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed again")
    os.makedirs(photos)
    with open(os.path.join(photos, "photo.jpg"), "wb") as f:
        f.write(b"player's photo")
    # A pin of the player's, made before the update: a copy of the Start-menu shortcut.
    pin = os.path.join(wine.desktop, "pin.lnk")
    shutil.copy(road.start_menu_link, pin)
    cli = os.path.join(road.install_dir, "app-0.1.3", "lunvar-cli.exe")
    with open(new_nsis, "rb") as f:
        tampered = bytearray(f.read())
    tampered[len(tampered) // 2] ^= 0x01
    server.publish("0.2.0", {"windows-x86_64-nsis": (new_nsis, bytes(tampered)),
                             "windows-x86_64-msi": (new_msi, None)}, os.path.join(work, "m.key"))
    code, lines = self_update(road, server, pubkey, cli)
    started, version = road.started(), road.version()
    check(code == 1 and lines and "error" in lines[-1] and started == [] and version == "0.1.3",
          f"a tampered installer is refused and never started: {lines[-1] if lines else None} "
          f"(exit {code}, started {started}, version {version})")
    check(not any(n.startswith("LunvarLauncher-0.2.0") for n in os.listdir(wine.temp)),
          "nothing of the tampered installer was written")

    server.publish("0.2.0", {"windows-x86_64-nsis": (new_nsis, None), "windows-x86_64-msi": (new_msi, None)},
                   os.path.join(work, "m.key"))
    code, lines = self_update(road, server, pubkey, cli, "--no-handover")
    handed = [l["payload"] for l in lines if l.get("event") == "installer"]
    check(code == 0 and handed and handed[0]["file"].endswith("LunvarLauncher-0.2.0-installer.exe") and
          handed[0]["parameters"].startswith("/P /R /UPDATE /ARGS self-update --trust-ca"),
          f"the NSIS-installed launcher takes windows-x86_64-nsis: {handed}")
    print("   installer command line:", handed[0]["parameters"])
    code, lines = self_update(road, server, pubkey, cli)
    check(code == 0 and any(l.get("event") == "update-progress" for l in lines),
          "0.1.3 downloads and verifies 0.2.0, starts it and exits with 0")
    started = wait_for("the new launcher to start", road.started, 180)
    program, folder, command = started[0].split("|", 2)
    check(program.lower().endswith("\\programs\\lunvar launcher\\app-0.2.0\\lunvar-launcher.exe") and
          wine.unix(folder) == road.install_dir,
          f"the installer started the new launcher through the starter, in the install folder: {program} in {folder}")
    args = command.split('"', 2)[2].strip()
    check(args.startswith(f"self-update --trust-ca {windows_path(server.ca)} --file-server {server.base} --pubkey"),
          f"with the old launcher's arguments: {args}")
    print("   new launcher's command line:", command)
    wait_for("the installer to end", lambda: road.release_folders() == ["app-0.2.0", "app-photos"], 120)
    new_files = digests(os.path.join(road.install_dir, "app-0.2.0"))
    check(road.version() == "0.2.0" and new_files != installed and road.current().endswith("app-0.2.0") and
          road.link_target(road.start_menu_link) == road.starter(),
          "DisplayVersion 0.1.3 -> 0.2.0, other files, current-release switched, old release removed")
    check(open(os.path.join(photos, "photo.jpg"), "rb").read() == b"player's photo",
          "the player's app-photos survives the update")
    del started[:]
    os.unlink(road.started_file)
    shell = wine.run("start", "/wait", "/unix", pin)
    started = wait_for(f"the pin to start the launcher (start ended with {shell.returncode}: {shell.stdout!r})",
                       road.started, 180)
    check(started[0].split("|")[0].lower().endswith("\\app-0.2.0\\lunvar-launcher.exe"),
          f"the pin made before the update starts the new version: {started[0]}")
    os.unlink(road.started_file)
    # The starter passes arguments and working folder through unchanged.
    elsewhere = os.path.join(work, "some folder")
    os.makedirs(elsewhere)
    subprocess.run([WINE, road.starter(), "self-update", "two words", "--opt=x"], env=wine.env, cwd=elsewhere,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    started = wait_for("the starter to start the launcher", road.started, 60)
    program, folder, command = started[0].split("|", 2)
    check(folder.rstrip("\\") == windows_path(elsewhere) and command.endswith(' self-update "two words" --opt=x'),
          f"the starter passes working folder and arguments on: {folder} {command}")

    # --- /ARGS carrying the installer's own switches ---------------------------------------------
    # NSIS reads /S and /D= anywhere on the command line; an update still goes to the recorded
    # install and leaves the folder that /D= names alone.
    stuff = wine.unix("C:\\players\\stuff")
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    os.makedirs(os.path.join(stuff, "app-photos"))
    with open(os.path.join(stuff, "app-photos", "photo.jpg"), "wb") as f:
        f.write(b"player's photo")
    switches = ("/P", "/UPDATE", "/ARGS", "/S", "/D=C:\\players\\stuff")
    # (Silent here only so that the test need not answer the message box.)
    code = road.install(new_nsis, "/S", *switches[1:])
    check(code == 3 and road.version() is None and os.listdir(stuff) == ["app-photos"] and
          not os.path.exists(road.install_dir),
          f"with no recorded install, /UPDATE installs nothing and ends with 3 and its message (exit {code})")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed for the /ARGS road")
    code = road.install(new_nsis, *switches)
    check(code == 0 and road.version() == "0.2.0" and road.release_folders() == ["app-0.2.0"],
          f"/P /UPDATE /ARGS /S /D=... updates the recorded install (exit {code})")
    check(os.listdir(stuff) == ["app-photos"] and os.listdir(os.path.join(stuff, "app-photos")) == ["photo.jpg"],
          "the folder named by /D= after /ARGS is untouched")

    # --- A chosen folder that already holds files gets the product's own subfolder --------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    games = wine.unix("C:\\games")
    os.makedirs(os.path.join(games, "app-photos"))
    with open(os.path.join(games, "app-photos", "photo.jpg"), "wb") as f:
        f.write(b"player's photo")
    check(road.install(old_nsis, "/S", "/D=C:\\games") == 0 and
          (wine.reg_values(UNINSTALL_KEY) or {}).get("InstallLocation", "").lower() == "c:\\games\\lunvar launcher",
          "a first install into C:\\games, which holds the player's files, goes to C:\\games\\Lunvar Launcher")
    own = os.path.join(games, "Lunvar Launcher")
    check(sorted(os.listdir(games)) == ["Lunvar Launcher", "app-photos"] and
          os.path.isdir(os.path.join(own, "app-0.1.3")), f"beside the player's app-photos: {os.listdir(games)}")
    check(road.install(new_nsis, "/S", "/UPDATE") == 0 and
          sorted(n for n in os.listdir(own) if n.startswith("app-")) == ["app-0.2.0"] and
          os.listdir(os.path.join(games, "app-photos")) == ["photo.jpg"],
          "the update replaced the release there; app-photos survives")
    wine.run(os.path.join(own, "uninstall.exe"), "/S")
    wait_for("the uninstaller to finish", lambda: wine.reg_values(UNINSTALL_KEY) is None, 120)
    check(os.listdir(games) == ["app-photos"] and os.listdir(os.path.join(games, "app-photos")) == ["photo.jpg"],
          "the uninstall removed its own subfolder only; app-photos survives")

    # --- A scanner holding a shortcut during the commit -----------------------------------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed for the held-shortcut road")
    mark = os.path.join(work, "held")
    holder = wine.start(HOLDER, windows_path(road.start_menu_link), windows_path(mark))
    wait_for("the shortcut to be held", lambda: os.path.exists(mark), 60)
    code = road.install(new_nsis, "/S", "/UPDATE")
    holder.kill()
    holder.wait()
    check(code == 4 and road.version() == "0.1.3" and road.current() == app and road.release_folders() == ["app-0.1.3"]
          and digests(app) == installed and road.recorded_releases() == [app],
          f"a shortcut held open fails the commit (exit {code}); 0.1.3 stays whole and current")
    check(road.link_target(road.start_menu_link) == road.starter() and
          wine.run(os.path.join(road.current(), "lunvar-cli.exe"), "invoke", "read_local_version", "{}").returncode == 0,
          "its shortcut still names the starter, and 0.1.3 starts")
    check(road.install(new_nsis, "/S", "/UPDATE") == 0 and road.version() == "0.2.0" and
          road.release_folders() == ["app-0.2.0"], "once the shortcut is free, the update goes through")

    # --- ... and holding it for a moment, as the commit reaches it: waited out -----------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed for the briefly-held-shortcut road")
    committing = wine.start(hook_nsis, "/S", "/UPDATE", "/HOLD=shortcuts")
    point = os.path.join(wine.temp, "lunvar-hold-shortcuts")
    wait_for("the installer to reach the shortcuts", lambda: os.path.exists(point))
    # The holder's mark lets the installer go on: the shortcut is held when the commit meets it.
    holder = wine.start(HOLDER, windows_path(road.start_menu_link), windows_path(point + ".go"), "1500")
    code = committing.wait(timeout=120)
    holder.wait()
    check(code == 0 and road.version() == "0.2.0" and road.release_folders() == ["app-0.2.0"] and
          road.link_target(road.start_menu_link) == road.starter(),
          f"a shortcut held for 1.5 s as the commit reaches it is waited out: the update goes through (exit {code})")

    # --- The old launcher still running ----------------------------------------------------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed for the waiting road")
    cli = os.path.join(road.install_dir, "app-0.1.3", "lunvar-cli.exe")
    running = wine.start(cli, "invoke", "read_local_version", "{}", "--wait-event", "never", "--timeout", "600")
    wait_for("the old launcher to run", lambda: image_mapped(running.pid, cli), 60)
    check(road.install(new_nsis, "/S", "/UPDATE", "/WAIT=2") == 2 and road.version() == "0.1.3" and
          road.release_folders() == ["app-0.1.3"] and digests(os.path.join(road.install_dir, "app-0.1.3")) ==
          installed,
          "past its limit (/WAIT=2) the installer gives up with 2 and leaves 0.1.3 as it was")
    waiting = wine.start(new_nsis, "/S", "/UPDATE")
    time.sleep(3)
    check(waiting.poll() is None and road.version() == "0.1.3", "while the old launcher runs, the installer waits")
    running.kill()
    running.wait()
    check(waiting.wait(timeout=120) == 0 and road.version() == "0.2.0" and road.release_folders() == ["app-0.2.0"],
          "once the old launcher ended, the installer went on and replaced it")
    cli = os.path.join(road.install_dir, "app-0.2.0", "lunvar-cli.exe")
    running = wine.start(cli, "invoke", "read_local_version", "{}", "--wait-event", "never", "--timeout", "600")
    wait_for("the launcher to run", lambda: image_mapped(running.pid, cli), 60)
    wine.run(os.path.join(road.install_dir, "uninstall.exe"), "/S")
    time.sleep(3)
    check(road.version() == "0.2.0" and os.path.exists(cli), "while the launcher runs, the uninstaller waits")
    running.kill()
    running.wait()
    wait_for("the uninstaller to finish", lambda: wine.reg_values(UNINSTALL_KEY) is None, 120)
    check(not os.path.exists(road.install_dir), "once the launcher ended, the uninstaller removed it")

    # --- Killed at chosen points of the swap -----------------------------------------------------
    for point, expected in (("writing", "0.1.3"), ("linked", "0.1.3"), ("switched", "0.2.0")):
        road.reset()
        wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
        road.install(old_nsis, "/S")
        before = digests(os.path.join(road.install_dir, "app-0.1.3"))
        held = wine.start(hook_nsis, "/S", "/UPDATE", "/HOLD=" + point)
        wait_for(f"the installer to reach {point}", lambda: os.path.exists(os.path.join(wine.temp, "lunvar-hold-" + point)))
        held.kill()
        held.wait()
        targets = {road.link_target(l) for l in (road.start_menu_link, road.desktop_link)}
        check(targets == {road.starter()}, f"killed at {point}: both shortcuts name the starter {targets}")
        files = digests(road.current())
        is_old = files == before
        is_new = files["lunvar-launcher.exe"] == hashlib.sha256(open(RECORDER, "rb").read()).hexdigest() and \
            all(files[n] is not None for n in PROGRAMS)
        check((expected == "0.1.3" and is_old) or (expected == "0.2.0" and is_new),
              f"killed at {point}: current-release names a complete {expected}, no mix")
        code = wine.run(os.path.join(road.current(), "lunvar-cli.exe"), "invoke", "read_local_version", "{}").returncode
        check(code == 0, f"killed at {point}: a program of that folder starts")
        check(road.install(hook_nsis, "/S", "/UPDATE") == 0 and len(road.release_folders()) == 1 and
              road.version() == "0.2.0" and road.recorded_releases() == [road.current()],
              f"killed at {point}: the next run completes and leaves one release {road.release_folders()}")

    record_and_kind_roads(road, old_nsis, new_nsis, old_msi, new_msi)

    # --- The same road with the MSI package through msiexec -------------------------------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    table = subprocess.run(["msiinfo", "export", old_msi, "MsiShortcutProperty"], capture_output=True,
                           text=True).stdout.replace("\r", "")
    check(sorted(re.findall(r"^\w+\t(\w+)\tSystem\.AppUserModel\.ID\t" + re.escape(APP_USER_MODEL_ID) + "$", table,
                            re.M)) == ["DesktopLink", "StartMenuLink"],
          "the MSI gives both shortcuts the AppUserModelID (MsiShortcutProperty)")
    proc = wine.run("msiexec", "/i", windows_path(old_msi), "/quiet")
    check(proc.returncode == 0 and road.msi_version() == "0.1.3", "msiexec /i LunvarLauncher_0.1.3_x64.msi /quiet")
    check(open(os.path.join(road.install_dir, "installer-kind")).read().strip() == "msi" and
          os.path.exists(road.start_menu_link) and os.path.exists(road.desktop_link),
          "the MSI installs the programs (kind msi) and both shortcuts")
    if not road.link_app_id(road.start_menu_link):
        print("note: Wine's msiexec does not apply MsiShortcutProperty; checked on a real Windows machine (README)")
    cli = os.path.join(road.install_dir, "lunvar-cli.exe")
    installed_msi = digests(road.install_dir)
    code, lines = self_update(road, server, pubkey, cli, "--no-handover")
    handed = [l["payload"] for l in lines if l.get("event") == "installer"]
    check(code == 0 and handed and handed[0]["file"].lower().endswith("\\system32\\msiexec.exe") and
          " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"self-update " in handed[0]["parameters"],
          f"the MSI-installed launcher takes windows-x86_64-msi: {handed}")
    print("   msiexec command line:", handed[0]["parameters"])
    code, lines = self_update(road, server, pubkey, cli)
    check(code == 0, "0.1.3 (MSI) hands over to msiexec and exits with 0")
    started = wait_for("the new launcher to start from the MSI", road.started, 180)
    program, _, command = started[0].split("|", 2)
    check(program.lower().endswith("\\programs\\lunvar launcher\\lunvar-launcher.exe") and
          f"self-update --trust-ca {windows_path(server.ca)} --file-server {server.base} --pubkey" in command,
          f"msiexec started the new launcher from its stable folder with LAUNCHAPPARGS: {command}")
    print("   new launcher's command line:", command)
    wait_for("the MSI update to finish", lambda: road.msi_version() == "0.2.0", 120)
    check(len(road.msi_products()) == 1 and digests(road.install_dir) != installed_msi,
          "DisplayVersion 0.1.3 -> 0.2.0, one product left, other files in place")
    for product in road.msi_products():
        wine.run("msiexec", "/x", product, "/quiet")
    check(not road.msi_products() and not os.path.exists(os.path.join(road.install_dir, "lunvar-cli.exe")) and
          not os.path.exists(road.start_menu_link), "msiexec /x removes the programs, shortcuts and entry")

def record_and_kind_roads(road, old_nsis, new_nsis, old_msi, new_msi):
    """What the installers delete, whatever their record says, and the two kinds in one folder."""
    wine = road.wine
    # --- A record that names folders that are not its releases ----------------------------------
    # A damaged record, another program or a bug may name any folder: only $INSTDIR\app-<name>
    # is ever deleted; anything else is dropped from the record and left as it is.
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed for the lying-record road")
    escape = os.path.join(os.path.dirname(road.install_dir), "escape")
    recorded_dir = (wine.reg_values(UNINSTALL_KEY) or {}).get("InstallLocation", "")
    foreign = {"C:\\photos": wine.unix("C:\\photos"),
               "C:\\users\\Public\\Documents\\saves": wine.unix("C:\\users\\Public\\Documents\\saves"),
               recorded_dir + "\\app-x\\..\\..\\escape": escape}
    for folder in foreign.values():
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "lunvar-launcher.exe"), "wb") as f:
            f.write(b"not ours")

    def record_foreign():
        for name in foreign:
            wine.run("reg", "add", UNINSTALL_KEY + "\\Releases", "/v", name, "/d", "0", "/f")

    def survivors():
        return [name for name, folder in foreign.items()
                if os.path.exists(os.path.join(folder, "lunvar-launcher.exe"))]
    record_foreign()
    check(road.install(new_nsis, "/S", "/UPDATE") == 0 and road.release_folders() == ["app-0.2.0"] and
          survivors() == list(foreign) and road.recorded_releases() == [os.path.join(road.install_dir, "app-0.2.0")],
          f"an update removes its old release, leaves every folder the record named that is no release of "
          f"its own and drops them from the record: {survivors()}, {road.recorded_releases()}")
    record_foreign()
    wine.run(os.path.join(road.install_dir, "uninstall.exe"), "/S")
    wait_for("the uninstaller to finish", lambda: wine.reg_values(UNINSTALL_KEY) is None, 120)
    check(survivors() == list(foreign) and not os.path.exists(road.starter()) and not road.release_folders(),
          f"the uninstaller removes its release and leaves the recorded folders that are not its own: {survivors()}")
    # The legacy value, from before releases were recorded, is adopted only when it names a release.
    check(road.install(old_nsis, "/S") == 0, "0.1.3 installed again for the legacy value")
    wine.run("reg", "delete", UNINSTALL_KEY + "\\Releases", "/f")
    wine.run("reg", "add", UNINSTALL_KEY, "/v", "AppFolder", "/d", "C:\\photos", "/f")
    check(road.install(new_nsis, "/S", "/UPDATE") == 0 and road.version() == "0.2.0" and survivors() == list(foreign),
          f"an update with a legacy value naming C:\\photos leaves it alone: {survivors()}")
    wine.run("reg", "delete", UNINSTALL_KEY + "\\Releases", "/f")
    wine.run("reg", "add", UNINSTALL_KEY, "/v", "AppFolder", "/d", "C:\\photos", "/f")
    wine.run(os.path.join(road.install_dir, "uninstall.exe"), "/S")
    wait_for("the uninstaller to finish", lambda: wine.reg_values(UNINSTALL_KEY) is None, 120)
    check(survivors() == list(foreign), f"... and so does the uninstaller: {survivors()}")
    for folder in foreign.values():
        shutil.rmtree(folder, ignore_errors=True)

    # --- The two kinds of installer in the same folder -------------------------------------------
    road.reset()
    wine.run("reg", "add", WEBVIEW2_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f")
    check(wine.run("msiexec", "/i", windows_path(old_msi), "/quiet").returncode == 0, "the MSI installed first")
    msi_files = digests(road.install_dir)
    code = road.install(new_nsis, "/S")
    check(code == 5 and digests(road.install_dir) == msi_files and not road.release_folders() and
          road.version() is None, f"the NSIS installer finds the MSI's launcher in its folder and refuses (exit {code})")
    for product in road.msi_products():
        wine.run("msiexec", "/x", product, "/quiet")
    check(road.install(old_nsis, "/S") == 0, "the NSIS installer installs once the MSI is gone")
    proc = wine.run("msiexec", "/i", windows_path(new_msi), "/quiet")
    check(proc.returncode != 0 and not road.msi_products() and road.current() and
          os.path.exists(os.path.join(road.current(), "lunvar-launcher.exe")) and
          not os.path.exists(os.path.join(road.install_dir, "installer-kind")),
          f"the MSI finds the NSIS install and refuses, leaving it whole (exit {proc.returncode})")


if __name__ == "__main__":
    main()
