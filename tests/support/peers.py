"""Peers the Python test drivers share: a private Xvfb display and a server that never answers."""
import os
import socket
import subprocess
import threading


def start_xvfb(size="1280x800x24"):
    """Starts Xvfb on a free display (it names it through -displayfd); returns (process, ":N")."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()


def silent_server():
    """Accepts connections and never answers: a download to it runs until the client goes.
    Returns (socket, https URL of a game archive on it)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []
    threading.Thread(target=lambda: [held.append(server.accept()) for _ in iter(int, 1)], daemon=True).start()
    return server, f"https://127.0.0.1:{server.getsockname()[1]}/game.zip"
