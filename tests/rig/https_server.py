#!/usr/bin/env python3
"""A local HTTPS server for the update-check tests (standard library only).

    https_server.py --cert server.pem --key server.key --control control.json --log requests.jsonl

Listens on 127.0.0.1 on a free port and prints "LISTENING <port>" once it accepts connections.

The control file is read again for every connection and every request, so a test can change the
server's behaviour between requests:

    {
      "handshake_delay": 0,          seconds to wait before the TLS handshake of each connection
      "paths": {
        "/update-check": {
          "status": 200,             HTTP status of the answer (default 200)
          "json": {"url": "..."},    the body, as JSON ...
          "body": "text",            ... or as text given as is
          "content_type": "...",     default application/json
          "location": "/other",      a Location header (for redirects)
          "delay": 0,                seconds to wait before answering anything
          "stall_after": 10,         send this many bytes of the body, then ...
          "stall": 30                ... wait this many seconds before the rest
        }
      }
    }

A path missing from "paths" is answered with 404 and an empty JSON object.

The server ends by itself when the process that started it ends (a test that crashed never
leaves it behind).

Every request is appended to the log file as one JSON line once its body has arrived, before it
is answered: {"method", "path", "headers": {name: value}, "body"}.
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

log_lock = threading.Lock()


def load_control(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestUpdateService/1.0"

    def setup(self):
        delay = load_control(self.server.control_path).get("handshake_delay", 0)
        if delay:
            time.sleep(delay)
        try:
            self.request.do_handshake()
        except (OSError, ssl.SSLError):
            # The client gave up or refused the certificate: nothing to serve.
            self.handshake_failed = True
        else:
            self.handshake_failed = False
        super().setup()

    def handle(self):
        if not self.handshake_failed:
            try:
                super().handle()
            except (OSError, ssl.SSLError):
                pass

    def log_message(self, format, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        }
        with log_lock, open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.record(body)
        rule = load_control(self.server.control_path).get("paths", {}).get(self.path)
        if rule is None:
            rule = {"status": 404, "json": {}}
        if rule.get("delay"):
            time.sleep(rule["delay"])
        if "json" in rule:
            payload = json.dumps(rule["json"]).encode("utf-8")
        else:
            payload = rule.get("body", "").encode("utf-8")
        self.send_response(rule.get("status", 200))
        self.send_header("Content-Type", rule.get("content_type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        if "location" in rule:
            self.send_header("Location", rule["location"])
        self.end_headers()
        stall_after = rule.get("stall_after")
        if stall_after is not None:
            self.wfile.write(payload[:stall_after])
            self.wfile.flush()
            time.sleep(rule.get("stall", 0))
            payload = payload[stall_after:]
        self.wfile.write(payload)
        self.wfile.flush()

    do_POST = serve
    do_GET = serve
    do_PUT = serve
    do_HEAD = serve


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the connection's own thread (see Handler.setup), so a delayed
        # handshake never holds up other connections.
        tls = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return tls, address


def end_with_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.2)
        if os.getppid() != parent:
            os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", args.port), Handler)
    server.context = context
    server.control_path = args.control
    server.log_path = args.log
    open(args.log, "a").close()
    threading.Thread(target=end_with_parent, daemon=True).start()
    print(f"LISTENING {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
