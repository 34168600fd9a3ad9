#!/usr/bin/env python3
"""The WebView2 shell of the real lunvar-launcher.exe, run under Wine and Xvfb on a stand-in
runtime (the test-only WebView2Loader.dll built beside the tests). The stand-in plays a page's
part and logs what the shell did; this checks that log. It proves the adapter, not the runtime:
the README's real-Windows checklist covers what only the runtime can show.

Usage: standin_road.py DIST STANDIN_DLL DIALOG_READER_EXE
  (WINE, WINESERVER and WINEPREFIX from the environment). DIALOG_READER_EXE reads and closes a
  message box shown before any runtime is loaded (tests/wine/dialog_reader.cpp).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peers import silent_server, start_xvfb  # noqa: E402

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER") or shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
DIST, STANDIN, READER = sys.argv[1], sys.argv[2], sys.argv[3]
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


def keeps_the_rules(lines, label):
    """What the runtime's documentation forbids, as the stand-in recorded it."""
    for key, rule in (("wrong_thread", "every call into the runtime is made on the environment's thread"),
                      ("nested_loop", "no dialog or message loop runs inside a handler of the runtime"),
                      ("closed_call", "nothing is asked of a view the runtime has closed")):
        found = entries(lines, key)
        check(not found, f"[{label}] {rule}: {found[:3]}")


def counting_server():
    """Accepts connections, never answers, and counts them. Returns (socket, URL, count)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []

    def accept():
        while True:
            try:
                held.append(server.accept())
            except OSError:
                return
    threading.Thread(target=accept, daemon=True).start()
    return server, f"https://127.0.0.1:{server.getsockname()[1]}/game.zip", lambda: len(held)


def environments(lines):
    """The environment creations the shell asked for, with their outcome."""
    return [line["environment"] for line in lines if isinstance(line.get("environment"), dict)]


def dialogs(lines):
    return [(d["dialog"], d["texts"]) for d in entries(lines, "dialog") if "texts" in d]


def page_road(work, display, dpi):
    code, lines, stderr = run(work, display, "page")
    check(code == 0, f"[{dpi} dpi] closing the window ends the launcher with 0 (got {code}; {stderr[-500:]!r})")
    check(not entries(lines, "timeout"), f"[{dpi} dpi] the page's part was played to its end: {entries(lines, 'timeout')}")
    keeps_the_rules(lines, f"page {dpi} dpi")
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
    environment = environments(lines)
    check(environment and environment[0]["user_data"].endswith("\\com.lunvar.launcher\\webview"),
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
          f"three start-up scripts, each only for the app's top frame, the bridge's carrying the secret, all in "
          f"place before the first document (the runtime completes them later than the call): {scripts[:1]}")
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
    new_window_at = next((j for j, l in enumerate(lines) if "new_window" in l), len(lines))
    reload_at = next((i for i, line in enumerate(lines) if line.get("navigation") == APP + "/index.html"
                      and i > new_window_at), len(lines))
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
    dropped = entries(lines, "dropped")
    check(dropped and dropped[0]["dropped"] >= 1, f"the dead page's batch in flight was never completed: {dropped}")
    check(["r", 1, None] in after and not any(e[0] == 11 for e in after),
          f"after the reload the new page's call is answered and the old page's listener is gone: {after}")


def played(road, *args):
    """Runs one road; a road that breaks on a log it did not expect fails and lets the others run."""
    try:
        road(*args)
    except Exception as error:  # noqa: BLE001 - any break is a failed check, reported with its cause
        check(False, f"{road.__name__} could not read what the shell did: {error!r}")


def main():
    xvfb, display = start_xvfb("1920x1200x24")
    try:
        with tempfile.TemporaryDirectory(prefix="lunvar-standin-") as work:
            # LUNVAR_STANDIN_ONLY=name,name runs only those roads, for a look at one by hand.
            only = [name for name in os.environ.get("LUNVAR_STANDIN_ONLY", "").split(",") if name]
            if only:
                set_dpi(96, display)
                for name in only:
                    played(globals()[name], work, display)
                return 1 if failed else 0
            set_dpi(96, display)
            played(page_road, work, display, 96)
            set_dpi(144, display)
            try:
                played(page_road, os.path.join(work, "144"), display, 144)
            finally:
                set_dpi(96, display)

            server, url = silent_server()
            dest = "Z:" + os.path.join(work, "game.zip").replace("/", "\\")
            code, lines, stderr = run(work, display, "close-during-download",
                                      {"LUNVAR_STANDIN_HANG_URL": url, "LUNVAR_STANDIN_DEST": dest})
            server.close()
            check(code == 0 and entries(lines, "closing"),
                  f"closing the window during a download ends the launcher with 0 (got {code}; {stderr[-500:]!r})")

            played(failure_roads, work, display)
            played(page_failure_roads, work, display)
            played(creation_roads, work, display)
            played(small_screen_road, work, display)
            played(loader_roads, work, display)
            played(runtime_roads, work, display)
    finally:
        xvfb.kill()
        xvfb.wait()
    print("stand-in road: " + ("all checks passed" if not failed else f"{len(failed)} failed"))
    return 1 if failed else 0


def page_failure_roads(work, display):
    """The page's process dies or hangs: reloaded a bounded number of times, then the player is
    told what happened, that a security program may be blocking the page and what to do; 101."""
    code, lines, stderr = run(work, display, "render-exits")
    keeps_the_rules(lines, "render exits")
    answers = [e for line in entries(lines, "batch") if line.get("document") == 2 for e in line["batch"]]
    check(code == 0 and len(entries(lines, "navigate")) == 2 and ["r", 1, "0.1.3"] in answers
          and not dialogs(lines),
          f"a page process that dies once: the page loads again and answers, nothing is shown "
          f"(got {code}; {len(entries(lines, 'navigate'))} loads; {answers}; {dialogs(lines)})")

    for scenario, what, loads in (("render-exits-repeatedly", "a page process that dies after every load", 4),
                                  ("render-unresponsive", "a page that stops answering and stays so", 2)):
        code, lines, stderr = run(work, display, scenario)
        keeps_the_rules(lines, scenario)
        told = any(title == "Lunvar Launcher" and any(
            t.startswith("A página do Lunvar Launcher parou de funcionar: ") and "programa de segurança" in t
            and "reinstale o Lunvar Launcher" in t for t in texts)
            for title, texts in dialogs(lines))
        check(code == 101 and told and "A página parou de funcionar: " in stderr
              and len(entries(lines, "navigate")) == loads,
              f"{what}: loaded {loads} times in all, then a message box says what happened and what to do, "
              f"and the launcher ends with 101 (got {code}; {len(entries(lines, 'navigate'))} loads; "
              f"{dialogs(lines)}; {stderr[-300:]!r})")


def creation_roads(work, display):
    """The controller's creation refused for a passing cause: asked again, as the environment is."""
    code, lines, stderr = run(work, display, "controller-busy")
    keeps_the_rules(lines, "controller busy")
    refused = entries(lines, "controller_refused")
    check(code == 0 and len(refused) == 3 and len(environments(lines)) == 1 and entries(lines, "closing")
          and not dialogs(lines),
          f"a controller refused while the user-data folder is busy is asked for again until the page shows "
          f"(got {code}; {len(refused)} refusals; {len(environments(lines))} environments; {dialogs(lines)}; "
          f"{stderr[-300:]!r})")

    code, lines, stderr = run(work, display, "controller-invalid-state")
    keeps_the_rules(lines, "controller invalid state")
    documents = [d for d in entries(lines, "document") if "scripts" in d]
    check(code == 0 and len(environments(lines)) == 2 and documents and documents[0]["environment"] == 2
          and entries(lines, "closing") and not dialogs(lines),
          f"a controller refused as its environment is no longer usable starts again from a new environment "
          f"(got {code}; {len(environments(lines))} environments; {documents}; {dialogs(lines)}; {stderr[-300:]!r})")


def small_screen_road(work, _display):
    """A 1366x768 screen at 150 %: the window scaled by the system would be taller than the screen,
    so it is drawn smaller by the page's zoom and placed whole on it."""
    xvfb, display = start_xvfb("1366x768x24")
    try:
        set_dpi(144, display)
        code, lines, stderr = run(os.path.join(work, "small"), display, "small-screen")
    finally:
        set_dpi(96, display)
        xvfb.kill()
        xvfb.wait()
    keeps_the_rules(lines, "small screen")
    window = entries(lines, "window")
    zoom = [line["zoom"] for line in entries(lines, "zoom")]
    client = window[0]["window"]["client"] if window else [0, 0]
    check(code == 0 and zoom and 0.25 <= zoom[0] < 1 and client[1] < 768 and client[0] < 1366
          and client[0] / (1.5 * zoom[0]) >= 1024 - 1e-6 and client[1] / (1.5 * zoom[0]) >= 680 - 1e-6,
          f"on a 1366x768 screen at 150 % the window fits and the whole page shows at a smaller zoom "
          f"(got {code}; client {client}; zoom {zoom}; {stderr[-300:]!r})")


def tells_to_reinstall(shown, cause):
    """A message box titled with the product's name that gives the failure and says to reinstall."""
    return any(title == "Lunvar Launcher" and any(
        t.startswith("Erro ao iniciar o Lunvar Launcher: ") and cause in t and "Reinstale o Lunvar Launcher" in t
        for t in texts) for title, texts in shown)


def failure_roads(work, display):
    """The runtime fails other than by being missing: where the launcher once just did not open,
    the player is told, from the main loop, what happened and to reinstall; then 101."""
    for scenario, what in (("browser-fails", "a browser process that cannot start"),
                           ("controller-fails", "a view the runtime cannot make"),
                           ("script-fails", "a start-up script the runtime refuses")):
        code, lines, stderr = run(work, display, scenario)
        keeps_the_rules(lines, scenario)
        check(code == 101 and "Falha ao criar a visualização da página" in stderr
              and tells_to_reinstall(dialogs(lines), "WebView2"),
              f"{what}: a message box says so and to reinstall, then the launcher ends with 101 "
              f"(got {code}; {dialogs(lines)}; {stderr[-300:]!r})")
        if scenario == "script-fails":
            check(not entries(lines, "navigate"), f"no page without its bridge: {entries(lines, 'navigate')}")


def loader_roads(work, display):
    """The program copied without its WebView2 loader, or beside a broken one: before any runtime
    is there, a message box says so and to reinstall; then 101."""
    for label, loader in (("missing", None), ("broken", b"not a library\n" * 64)):
        folder = os.path.join(work, "loader-" + label)
        os.makedirs(folder)
        shutil.copy(os.path.join(DIST, "lunvar-launcher.exe"), folder)
        if loader is not None:
            with open(os.path.join(folder, "WebView2Loader.dll"), "wb") as f:
                f.write(loader)
        env = dict(os.environ, DISPLAY=display)
        launcher = subprocess.Popen([WINE, os.path.join(folder, "lunvar-launcher.exe")], env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        reader = subprocess.run([WINE, READER, "Lunvar Launcher", "60"], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        try:
            code = launcher.wait(timeout=60)
        except subprocess.TimeoutExpired:
            launcher.kill()
            code = launcher.wait()
        stderr = launcher.stderr.read().decode("utf-8", "replace")
        shown = [(d["dialog"], d["texts"]) for d in map(json.loads, reader.stdout.decode("utf-8").splitlines())]
        check(code == 101 and "Erro ao iniciar o Lunvar Launcher: WebView2Loader.dll: " in stderr
              and tells_to_reinstall(shown, "WebView2Loader.dll"),
              f"a {label} WebView2Loader.dll: a message box says so and to reinstall, then 101 "
              f"(got {code}; {shown}; {stderr[-300:]!r})")


def runtime_roads(work, display):
    """The runtime's own rules, each where a player's machine would meet it."""
    # The kill confirmation from the page, while a download's events flow.
    code, lines, stderr = run(work, display, "kill-dialog")
    keeps_the_rules(lines, "kill dialog")
    returned = next((i for i, l in enumerate(lines) if l.get("dialog_call") == "returned"), None)
    shown = next((i for i, l in enumerate(lines) if "texts" in l), None)
    check(returned is not None and shown is not None and returned < shown,
          "the page's dialog call returns to the runtime before the dialog is shown (from the main loop)")
    check(any(title == "Lunvar Launcher" and "O jogo está aberto. Deseja fechá-lo?" in texts and "Sim" in texts
              for title, texts in dialogs(lines)), f"the kill confirmation is a dialog with the page's text: {dialogs(lines)}")
    check([l["answered_while_open"] for l in entries(lines, "answered_while_open")] == [True],
          "calls are answered and events delivered while the dialog is open")
    delivered = [e for line in entries(lines, "batch") for e in line["batch"]]
    answer = next((e for e in delivered if isinstance(e[0], str) and e[1] == 2), None)
    check(answer == ["r", 2, "Yes"], f"the call is answered with the button pressed once the dialog closes: {answer}")
    check(code == 0 and not entries(lines, "timeout"),
          f"the kill road ends with the window closed (got {code}; {entries(lines, 'timeout')}; {stderr[-300:]!r})")

    # The missing-runtime dialog, reported by the environment's completion.
    code, lines, stderr = run(work, display, "runtime-missing")
    keeps_the_rules(lines, "missing runtime")
    check(code == 101 and any(title == "Error" and any(t.startswith("Could not find the WebView2 Runtime.") for t in texts)
                              for title, texts in dialogs(lines)),
          f"a runtime found missing at creation shows the 'Error' dialog from the main loop, then 101 "
          f"(got {code}; {dialogs(lines)})")

    # The browser process exits in the middle of a download: a new view, the page starts over.
    server, url, connections = counting_server()
    dest = "Z:" + os.path.join(work, "browser-exits.zip").replace("/", "\\")
    code, lines, stderr = run(work, display, "browser-exits", {"LUNVAR_STANDIN_HANG_URL": url, "LUNVAR_STANDIN_DEST": dest})
    server.close()
    keeps_the_rules(lines, "browser exits")
    documents = entries(lines, "document")
    documents = [d for d in documents if "scripts" in d]
    check(len(documents) == 2 and documents[1]["environment"] == 2 and documents[1]["scripts"] == 3
          and documents[1]["secret_found"],
          f"after the browser process exits the page loads again, with its scripts, in a new environment: {documents}")
    second = next((i for i, l in enumerate(lines) if l.get("document") == 2 and "scripts" in l), len(lines))
    after = [e for line in lines[second:] if "batch" in line for e in line["batch"]]
    check(["r", 2, None] in after and not any(e[0] == 11 for e in after),
          f"the new page's calls are answered and the old page's listener is gone: {after}")
    check(connections() == 1, f"the new page's download joins the running one (connections: {connections()})")
    check(code == 0 and not entries(lines, "timeout"),
          f"closing the window then ends the launcher with 0 (got {code}; {entries(lines, 'timeout')}; {stderr[-300:]!r})")

    # ... and exits again at once: no loop, a Portuguese start-up failure and 101.
    code, lines, stderr = run(work, display, "browser-exits-twice")
    keeps_the_rules(lines, "browser exits twice")
    check(code == 101 and len(environments(lines)) == 2
          and any(title == "Lunvar Launcher" and any(t.startswith("Erro ao iniciar o Lunvar Launcher: ") for t in texts)
                  for title, texts in dialogs(lines)),
          f"a browser process that exits again at once is not made anew: the player is told, then 101 "
          f"(got {code}; {len(environments(lines))} environments; {dialogs(lines)})")

    # A restart while the old instance's browser processes still hold the user-data folder.
    code, lines, stderr = run(work, display, "restart", {"LUNVAR_STANDIN_BUSY_MS": "3000"})
    log = os.path.join(work, "restart", "standin.log")

    def second_instance():
        starts = [i for i, l in enumerate(lines) if "instance" in l]
        return lines[starts[1]:] if len(starts) > 1 else []
    deadline = time.time() + 60
    while time.time() < deadline and not any(l.get("closing") or "timeout" in l for l in second_instance()):
        time.sleep(0.5)
        lines = [json.loads(line) for line in open(log, encoding="utf-8")]
    keeps_the_rules(lines, "restart")
    second = second_instance()
    busy = [e for e in environments(second) if e["result"] == 0x800700AA]
    check(code == 0 and second, f"the restart starts a second launcher and ends the first with 0 (got {code}; "
                                f"{stderr[-300:]!r})")
    check(len(busy) >= 2 and environments(second)[-1]["result"] == 0 and any(l.get("closing") for l in second)
          and any(isinstance(b[0], str) and b[1] == 1 for l in second if "batch" in l for b in l["batch"]),
          f"the restarted launcher waits out the busy user-data folder and shows the page ({len(busy)} refusals; "
          f"{[l for l in second if 'timeout' in l]})")

    # A folder that stays busy: retried for a bounded time, then said, never a silent 101.
    started = time.time()
    code, lines, stderr = run(work, display, "busy-forever")
    took = time.time() - started
    keeps_the_rules(lines, "busy folder")
    check(code == 101 and len(environments(lines)) >= 3
          and any(any(t.startswith("Erro ao iniciar o Lunvar Launcher: ") for t in texts) for _, texts in dialogs(lines)),
          f"a user-data folder that stays busy is retried for a few seconds ({took:.1f} s, "
          f"{len(environments(lines))} attempts), then the player is told and the launcher ends with 101 "
          f"(got {code}; {dialogs(lines)})")


if __name__ == "__main__":
    sys.exit(main())
