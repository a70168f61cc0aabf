#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamp server on 127.0.0.1 for the signing test:
each request is answered by `openssl ts -reply` with the given signer. Or,
with --answer, one that fails as real ones do: an HTTP error status
(http-error: 503), a web page (web-page: status 200, text/html), bytes that
are no time-stamp reply under the right content type (not-a-reply), or no
answer at all while the connection stays open (silent).

usage: time_stamp_server.py SIGNER_CERT.pem SIGNER_KEY.pem CHAIN.pem WORK_FOLDER
       time_stamp_server.py --answer http-error|web-page|not-a-reply|silent PORT_FILE
Writes the port it listens on to WORK_FOLDER/port (PORT_FILE), then serves
until killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading


def serve(handler, port_file):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".new", port_file)
    server.serve_forever()


def failing(answer, port_file):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if answer == "silent":
                threading.Event().wait()
            status, content_type, body = {
                "http-error": (503, "text/plain", b"busy\n"),
                "web-page": (200, "text/html", b"<!doctype html><title>Sign in</title>"),
                "not-a-reply": (200, "application/timestamp-reply", b"not a DER time-stamp reply"),
            }[answer]
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    serve(Handler, port_file)

CONFIG = """[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = {serial}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
"""


def main():
    if sys.argv[1] == "--answer":
        failing(sys.argv[2], sys.argv[3])
        return
    cert, key, chain, work = sys.argv[1:5]
    config = os.path.join(work, "tsa.cnf")
    serial = os.path.join(work, "tsa-serial")
    with open(config, "w") as f:
        f.write(CONFIG.format(serial=serial))
    with open(serial, "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with tempfile.TemporaryDirectory(dir=work) as folder:
                query_file = os.path.join(folder, "query.tsq")
                reply_file = os.path.join(folder, "reply.tsr")
                with open(query_file, "wb") as f:
                    f.write(query)
                made = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file, "-inkey", key,
                     "-signer", cert, "-chain", chain, "-out", reply_file],
                    capture_output=True)
                reply = b""
                if made.returncode == 0:
                    with open(reply_file, "rb") as f:
                        reply = f.read()
                else:
                    sys.stderr.write(made.stderr.decode(errors="replace"))
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

    serve(Handler, os.path.join(work, "port"))


if __name__ == "__main__":
    main()
