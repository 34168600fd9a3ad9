#!/usr/bin/env python3
"""The WebView2 shell of the real lunvar-launcher.exe, run under Wine and Xvfb on a stand-in
runtime (the test-only WebView2Loader.dll built beside the tests). The stand-in plays a page's
part and logs what the shell did; this checks that log. It proves the adapter, not the runtime:
the README's real-Windows checklist covers what only the runtime can show.

Usage: standin_road.py DIST STANDIN_DLL   (WINE, WINESERVER and WINEPREFIX from the environment)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import silent_server, start_xvfb  # noqa: E402

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
DIST, STANDIN = sys.argv[1], sys.argv[2]
APP = "https://launcher.lunvar"
failed = []


def check(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failed.append(message)


def set_dpi(dpi, display):
    """The system's scale for the next programs: written where Wine reads it, then a fresh, warm
    wineserver, since running Wine processes keep the scale they started with."""
    env = dict(os.environ, DISPLAY=display)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    subprocess.run([WINE, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], env=env, **quiet)
    subprocess.run([WINESERVER, "-k"], env=env, **quiet)
    subprocess.run([WINESERVER, "-w"], env=env, **quiet)
    subprocess.run([WINESERVER, "-p"], env=env, **quiet)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=env, **quiet)


def run(work, display, scenario, extra_env=None):
    """Runs the launcher on the stand-in; returns (exit code, log lines, standard error)."""
    folder = os.path.join(work, scenario)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(DIST, "lunvar-launcher.exe"), folder)
    shutil.copy(STANDIN, os.path.join(folder, "WebView2Loader.dll"))
    log = os.path.join(folder, "standin.log")
    env = dict(os.environ, DISPLAY=display, LUNVAR_STANDIN=scenario, LUNVAR_STANDIN_LOG="Z:" + log.replace("/", "\\"),
               **(extra_env or {}))
    proc = subprocess.run([WINE, os.path.join(folder, "lunvar-launcher.exe")], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=180)
    lines = [json.loads(line) for line in open(log, encoding="utf-8")] if os.path.exists(log) else []
    return proc.returncode, lines, proc.stderr.decode("utf-8", "replace")


def entries(lines, key):
    return [line for line in lines if key in line]


def page_road(work, display, dpi):
    code, lines, stderr = run(work, display, "page")
    check(code == 0, f"[{dpi} dpi] closing the window ends the launcher with 0 (got {code}; {stderr[-500:]!r})")
    settings = {line["setting"]: line["value"] for line in entries(lines, "setting")}
    check(settings == {"AreDevToolsEnabled": False, "IsZoomControlEnabled": False, "IsStatusBarEnabled": False,
                       "AreDefaultContextMenusEnabled": False, "AreBrowserAcceleratorKeysEnabled": False},
          f"[{dpi} dpi] dev tools, zoom, status bar, context menus and browser keys are switched off: {settings}")
    window = entries(lines, "window")
    size = [1024 * dpi // 96, 680 * dpi // 96]
    check(window and window[0]["window"] == {"client": size, "dpi": dpi},
          f"[{dpi} dpi] the window's client area is 1024x680 logical pixels: {window}")
    if dpi != 96:
        return
    environment = entries(lines, "environment")
    check(environment and environment[0]["environment"]["user_data"].endswith("\\com.lunvar.launcher\\webview"),
          f"the view's profile lies in the local data folder: {environment}")
    check(entries(lines, "resource_filter") and entries(lines, "resource_filter")[0]["resource_filter"] == APP + "/*",
          "every request to the app's origin goes to the resource handler")
    for resource in entries(lines, "resource"):
        headers = resource["headers"].split("\r\n")
        check(resource["status"] == 200 and resource["bytes"] > 0 and "Content-Type: text/html" in headers
              and any(h.startswith("Content-Security-Policy: default-src ") for h in headers)
              and "X-Content-Type-Options: nosniff" in headers,
              f"{resource['resource']} is served with its type, the policy and nosniff: {resource['headers']!r}")
    scripts = entries(lines, "scripts")
    check(scripts and scripts[0]["scripts"] == 3 and all(scripts[0]["guarded"]) and scripts[0]["secret_found"],
          f"three start-up scripts, each only for the app's top frame, the bridge's carrying the secret: {scripts}")
    navigations = {(n["navigation"], n["user"]): n["cancelled"] for n in entries(lines, "navigation")}
    opened = [e["shell_execute"]["file"] for e in entries(lines, "shell_execute")]
    check(navigations.get((APP + "/index.html", False)) is False, "the app's own page is let through")
    check(navigations.get(("https://news.lunvar.example/post", True)) is True
          and "https://news.lunvar.example/post" in opened,
          f"a clicked link to another origin is cancelled and handed to the system: {opened}")
    check(navigations.get(("https://elsewhere.example/", False)) is True and "https://elsewhere.example/" not in opened,
          "a script's navigation to another origin is cancelled and opens nothing")
    new_window = entries(lines, "new_window")
    check(new_window and new_window[0]["handled"] and "https://news.lunvar.example/new" in opened,
          f"a new window is refused and its address handed to the system: {new_window}")
    check(len(entries(lines, "navigate")) == 2, "the page is loaded again after its process died")

    batches = [line["batch"] for line in entries(lines, "batch")]
    delivered = [entry for batch in batches for entry in batch]
    reload_at = next(i for i, line in enumerate(lines) if line.get("navigation") == APP + "/index.html"
                     and i > next(j for j, l in enumerate(lines) if "new_window" in l))
    before = [e for line in lines[:reload_at] if "batch" in line for e in line["batch"]]
    after = [e for line in lines[reload_at:] if "batch" in line for e in line["batch"]]
    answers = {e[1]: e for e in before if isinstance(e[0], str)}
    check(answers.get(1) == ["r", 1, "0.1.3"], f"a call from the app's top frame with the secret is answered: {answers.get(1)}")
    check(2 not in answers and 3 not in answers, "calls without the secret or from another origin get no answer")
    check(answers.get(4, [None])[0] == "e" and isinstance(answers[4][2], str) and answers[4][2].startswith("invalid message: "),
          f"an undecodable call with the secret is answered with a text: {answers.get(4)}")
    listener = answers.get(5, [None, None, None])[2]
    order = [e for e in before if e[0] == 11 or (isinstance(e[0], str) and e[1] in (6, 7, 8))]
    check(order == [[11, "standin", 0, listener], ["r", 6, None], [11, "standin", 1, listener], ["r", 7, None],
                    [11, "standin", 2, listener], ["r", 8, None]],
          f"events reach the listener in order, each before the answer of the call that emitted it: {order}")
    check(len(batches) < len(delivered), f"events and answers travel in batches ({len(delivered)} in {len(batches)})")
    check(not entries(lines, "overlap"), "one batch in flight at a time")
    check(["r", 1, None] in after and not any(e[0] == 11 for e in after),
          f"after the reload the new page's call is answered and the old page's listener is gone: {after}")


def main():
    xvfb, display = start_xvfb("1920x1200x24")
    try:
        with tempfile.TemporaryDirectory(prefix="lunvar-standin-") as work:
            set_dpi(96, display)
            page_road(work, display, 96)
            set_dpi(144, display)
            try:
                page_road(os.path.join(work, "144"), display, 144)
            finally:
                set_dpi(96, display)

            server, url = silent_server()
            dest = "Z:" + os.path.join(work, "game.zip").replace("/", "\\")
            code, lines, stderr = run(work, display, "close-during-download",
                                      {"LUNVAR_STANDIN_HANG_URL": url, "LUNVAR_STANDIN_DEST": dest})
            server.close()
            check(code == 0 and entries(lines, "closing"),
                  f"closing the window during a download ends the launcher with 0 (got {code}; {stderr[-500:]!r})")

            code, lines, stderr = run(work, display, "browser-fails")
            check(code == 101 and "Falha ao criar a visualização da página" in stderr,
                  f"a browser process that cannot start ends the launcher with 101 and says why (got {code}; {stderr[-300:]!r})")
    finally:
        xvfb.kill()
        xvfb.wait()
    print("stand-in road: " + ("all checks passed" if not failed else f"{len(failed)} failed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
