#!/usr/bin/env python3
"""HTTPS test peer on 127.0.0.1 for the host's HTTP client tests.

Usage: https_server.py --cert server.pem --key server.key --root DIR [--port 0] [--plain]
Prints the chosen port as one line on standard output once it listens, then serves until killed.

Routes (GET only):
  /files/NAME             the file DIR/NAME with Content-Length
  /lunvar_launcher/NAME   the file DIR/lunvar_launcher/NAME, as a file server lays out its documents
  /chunked/NAME           the same bytes, chunked, no Content-Length
  /close/NAME             the same bytes, no Content-Length, ended by closing the connection
  /gzip/NAME              the file gzip-compressed, with Content-Encoding: gzip and its length
  /status/CODE            status CODE with a short text body
  /redirect/N/PATH        N redirects (302) in a chain, the last one to /PATH
  /redirect-to?url=URL    one 302 to URL, whatever it is
  /broken?announce=A&send=S   announces A bytes, sends S bytes of a fixed pattern, then closes
  /stall?announce=A&send=S&hold_ms=H   announces A bytes, sends S, then stays silent H ms and closes
  /endless?piece=P        200 chunked, pieces of P bytes for ever (until the client goes away)
  /empty                  200 with an empty body
  /slow?size=S&pieces=P&delay_ms=D   S bytes in P pieces with D ms between them
  /headers                the request's header lines as a JSON object (names lower-cased)
  /requests               the paths requested so far, as a JSON list
  /ranged/NAME            the file with Accept-Ranges, a strong ETag (its content's digest) and
                          Last-Modified; "Range: bytes=N-" or "bytes=N-M" answered with 206 and
                          Content-Range unless an If-Range names another version
  /ranged-dated/NAME      the same with no ETag at all, so that Last-Modified is the validator
  /ranged-weak/NAME       the same with a weak ETag beside Last-Modified (neither may stand in
                          If-Range); an If-Range there is never honoured
  /arm?cut=N | ignore_range=1 | shift=K | status=CODE | corrupt=1 [&after=M]
                          the next /ranged* answer breaks off after N body bytes, answers 200 in
                          full whatever the Range, starts its 206 K bytes later than asked, is
                          a plain error CODE, or sends its 206 with the first byte flipped (one at
                          a time; each arms one answer); after=M lets M answers pass first
  /range-log              the file name, Range and If-Range headers of every /ranged* request, as a
                          JSON list
"""

import argparse
import email.utils
import gzip
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

PATTERN = bytes(range(256)) * 4096  # 1 MiB


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LunvarTestPeer"
    sys_version = ""

    def log_message(self, fmt, *args):  # quiet
        pass

    def _plain(self, code, body, headers=()):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def _file(self, name):
        path = os.path.realpath(os.path.join(self.server.root, name))
        if not path.startswith(os.path.realpath(self.server.root) + os.sep) or not os.path.isfile(path):
            self._plain(404, b"not found")
            return None
        return path

    def _stream_file(self, path, chunked=False):
        with open(path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                else:
                    self.wfile.write(block)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def _ranged(self, name, etag_kind):
        path = self._file(name)
        if not path:
            return
        with self.server.lock:
            if int(self.server.armed.get("after", "0")) > 0:
                armed = {}
                self.server.armed["after"] = str(int(self.server.armed["after"]) - 1)
            else:
                armed, self.server.armed = self.server.armed, {}
            self.server.range_log.append({"path": name, "range": self.headers.get("Range"),
                                          "if_range": self.headers.get("If-Range")})
        if "status" in armed:
            self._plain(int(armed["status"]), b"armed status")
            return
        with open(path, "rb") as f:
            body = f.read()
        etag = '"%s"' % hashlib.sha256(body).hexdigest()[:32]
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        validators = [("Last-Modified", modified)]
        if etag_kind == "strong":
            validators.append(("ETag", etag))
        elif etag_kind == "weak":
            validators.append(("ETag", "W/" + etag))
        # Where the client holds a weak tag, a date in If-Range is not a valid condition.
        valid_if_range = (None, etag, modified) if etag_kind != "weak" else (None,)
        start = None
        asked = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if asked.startswith("bytes=") and "ignore_range" not in armed and if_range in valid_if_range:
            first, _, last = asked[6:].partition("-")
            if first.isdigit() and (last == "" or last.isdigit()):
                start = int(first)
                end = min(int(last) + 1, len(body)) if last else len(body)
        if start is not None and start >= len(body):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(body))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if start is None:
            self.send_response(200)
            sent = body
        else:
            start += int(armed.get("shift", "0"))
            end = max(end, start)
            sent = body[start:end]
            if "corrupt" in armed and sent:
                sent = bytes([sent[0] ^ 0xFF]) + sent[1:]
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body)))
        self.send_header("Content-Length", str(len(sent)))
        self.send_header("Accept-Ranges", "bytes")
        for k, v in validators:
            self.send_header(k, v)
        self.end_headers()
        try:
            if "cut" in armed:
                self.wfile.write(sent[:int(armed["cut"])])
                self.wfile.flush()
                self.close_connection = True
            else:
                self.wfile.write(sent)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True  # the client refused the answer and went away

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.lstrip("/").split("/", 1)
        head, rest = parts[0], (parts[1] if len(parts) > 1 else "")
        with self.server.lock:
            self.server.requests.append(self.path)

        if head in ("files", "lunvar_launcher"):
            path = self._file(rest if head == "files" else "lunvar_launcher/" + rest)
            if path:
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(os.path.getsize(path)))
                self.end_headers()
                self._stream_file(path)
        elif head == "chunked":
            path = self._file(rest)
            if path:
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self._stream_file(path, chunked=True)
        elif head == "close":
            path = self._file(rest)
            if path:
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self._stream_file(path)
                self.close_connection = True
        elif head == "gzip":
            path = self._file(rest)
            if path:
                with open(path, "rb") as f:
                    body = gzip.compress(f.read(), mtime=0)
                self._plain(200, body, [("Content-Encoding", "gzip")])
        elif head == "status":
            code = int(rest)
            self._plain(code, ("status %d" % code).encode())
        elif head == "redirect":
            count, _, target = rest.partition("/")
            count = int(count)
            location = "/redirect/%d/%s" % (count - 1, target) if count > 1 else "/" + target
            self._plain(302, b"", [("Location", location)])
        elif head == "redirect-to":
            self._plain(302, b"", [("Location", query["url"][0])])
        elif head == "broken":
            announce = int(query["announce"][0])
            send = int(query["send"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(announce))
            self.end_headers()
            left = send
            while left > 0:
                n = min(left, len(PATTERN))
                self.wfile.write(PATTERN[:n])
                left -= n
            self.wfile.flush()
            self.close_connection = True
        elif head == "stall":
            announce = int(query["announce"][0])
            send = int(query["send"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(announce))
            self.end_headers()
            self.wfile.write(PATTERN[:send])
            self.wfile.flush()
            time.sleep(int(query["hold_ms"][0]) / 1000.0)
            self.close_connection = True
        elif head == "endless":
            piece = PATTERN[:int(query.get("piece", ["65536"])[0])]
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True
        elif head == "empty":
            self._plain(200, b"")
        elif head == "slow":
            size = int(query["size"][0])
            pieces = int(query.get("pieces", ["4"])[0])
            delay = int(query.get("delay_ms", ["100"])[0]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            sent = 0
            for i in range(pieces):
                n = (size - sent) if i == pieces - 1 else size // pieces
                self.wfile.write(PATTERN[:n] if n <= len(PATTERN) else bytes(n))
                self.wfile.flush()
                sent += n
                if i != pieces - 1:
                    time.sleep(delay)
        elif head == "headers":
            body = json.dumps({k.lower(): v for k, v in self.headers.items()}).encode()
            self._plain(200, body, [("Content-Type", "application/json")])
        elif head == "ranged":
            self._ranged(rest, "strong")
        elif head == "ranged-dated":
            self._ranged(rest, "none")
        elif head == "ranged-weak":
            self._ranged(rest, "weak")
        elif head == "arm":
            with self.server.lock:
                self.server.armed = {k: v[0] for k, v in query.items()}
            self._plain(200, b"armed")
        elif head == "range-log":
            with self.server.lock:
                body = json.dumps(self.server.range_log).encode()
            self._plain(200, body)
        elif head == "requests":
            with self.server.lock:
                body = json.dumps(self.server.requests).encode()
            self._plain(200, body)
        else:
            self._plain(404, b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--root", default=".")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plain", action="store_true", help="serve plain HTTP instead of HTTPS")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.root = args.root
    server.lock = threading.Lock()
    server.requests = []
    server.armed = {}
    server.range_log = []
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["http/1.1"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
