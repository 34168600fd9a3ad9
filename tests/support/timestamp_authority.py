"""An RFC 3161 time-stamp authority on 127.0.0.1 for signing tests: OpenSSL's `ts -reply` answers
each query, behind a small HTTP responder (POST application/timestamp-query, answered with
application/timestamp-reply), with a root and a time-stamping certificate made at start.

    with TimestampAuthority(folder) as tsa:
        tsa.url      # http://127.0.0.1:PORT/
        tsa.ca_pem   # the root to trust the time-stamps with (osslsigncode verify -TSA-CAfile)
        tsa.replies  # how many queries it has answered

With fail_after=N it answers the first N queries and then only "503 Service Unavailable", as a
server that goes down in the middle of a build.
"""
import http.server
import os
import subprocess
import threading

CONFIG = """\
[tsa]
default_tsa = lunvar_test_tsa

[lunvar_test_tsa]
serial = {dir}/serial
crypto_device = builtin
signer_cert = {dir}/tsa.pem
signer_key = {dir}/tsa.key
certs = {dir}/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class TimestampAuthority:
    def __init__(self, folder, fail_after=None):
        self.dir = folder
        self.fail_after = fail_after
        os.makedirs(folder, exist_ok=True)
        self.ca_pem = os.path.join(folder, "ca.pem")
        ca_key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", self.ca_pem, "-days", "2",
                 "-subj", "/CN=Lunvar Test Time-Stamp Root", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        csr = os.path.join(folder, "tsa.csr")
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", os.path.join(folder, "tsa.key"), "-out", csr,
                 "-subj", "/CN=Lunvar Test Time-Stamp Authority")
        ext = os.path.join(folder, "tsa.ext")
        with open(ext, "w") as f:
            # RFC 3161 requires the one critical extended key usage, time-stamping.
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=critical,timeStamping\n")
        _openssl("x509", "-req", "-in", csr, "-CA", self.ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
                 "-extfile", ext, "-out", os.path.join(folder, "tsa.pem"))
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("01\n")
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(dir=folder))
        self.replies = 0
        self._lock = threading.Lock()
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def _handler(self):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with authority._lock:  # one serial file, one reply at a time
                    if authority.fail_after is not None and authority.replies >= authority.fail_after:
                        try:
                            self.send_error(503)
                        except OSError:
                            pass  # the client may give up before reading the answer
                        return
                    reply = subprocess.run(["openssl", "ts", "-reply", "-config", authority.config, "-queryfile",
                                            "/dev/stdin", "-out", "/dev/stdout"], input=query, capture_output=True)
                    if reply.returncode == 0:
                        authority.replies += 1
                if reply.returncode != 0:
                    self.send_error(400, reply.stderr.decode(errors="replace")[:200])
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply.stdout)))
                self.end_headers()
                self.wfile.write(reply.stdout)

            def log_message(self, *args):
                pass

        return Handler

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
