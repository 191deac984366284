#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests (standard library only).

Usage: http_fixture.py FOLDER. Prints "port N" once listening, then one line per request it
answered: "<path> <version> accept-encoding=<value> sent=<body bytes> plain=<bytes before encoding>".

Paths:
  /plain/NAME                 the file FOLDER/NAME as it is
  /gzip/NAME?header=H&value=V the file gzip-compressed, with header H (default Content-Encoding)
                              set to V (default gzip)
  /encoded/NAME?value=V       the file as it is, labelled with Content-Encoding V
  /corrupt-gzip               bytes that are no gzip, labelled gzip
  /status/N                   status N with a small HTML page
  /zeros/N[?stream=1]         N zero bytes, with a Content-Length (or without: closed at the end)
  /gzip-zeros/N               N zero bytes gzip-compressed, labelled gzip
  /redirect/K/REST            K redirects (302) one after the other, then /REST
  /redirect-to?location=L     one redirect to L
  /files/PATH                 the file FOLDER/PATH (404 when there is none)

FOLDER/status.json, when there, maps request paths (without the query) to a status: such a
path answers that status with a small HTML page, whatever it names. It is read at each request.
"""

import gzip
import http.server
import json
import os
import sys
import threading
import urllib.parse

PRINT_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def record(self, sent, plain):
        accept = self.headers.get("Accept-Encoding", "")
        # One write per line: requests answered at the same time must not mix their lines.
        with PRINT_LOCK:
            sys.stdout.write(f"{self.path} {self.request_version} accept-encoding={accept} sent={sent} plain={plain}\n")
            sys.stdout.flush()

    def answer(self, status, body, headers=(), plain=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.record(len(body), len(body) if plain is None else plain)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = url.path.split("/")[1:]
        kind = parts[0] if parts else ""
        statuses = os.path.join(FOLDER, "status.json")
        if os.path.isfile(statuses):
            with open(statuses) as f:
                status = json.load(f).get(url.path)
            if status is not None:
                return self.answer(int(status), b"<html><body>error page</body></html>")
        if kind == "files" and len(parts) >= 2:
            path = os.path.join(FOLDER, *parts[1:])
            if ".." in parts or not os.path.isfile(path):
                return self.answer(404, b"<html>missing</html>")
            return self.answer(200, open(path, "rb").read())
        if kind in ("plain", "gzip", "encoded") and len(parts) == 2:
            path = os.path.join(FOLDER, parts[1])
            if not os.path.isfile(path):
                return self.answer(404, b"<html>missing</html>")
            data = open(path, "rb").read()
            if kind == "plain":
                return self.answer(200, data)
            if kind == "encoded":
                return self.answer(200, data, [("Content-Encoding", query.get("value", "br"))])
            body = gzip.compress(data, mtime=0)
            header = (query.get("header", "Content-Encoding"), query.get("value", "gzip"))
            return self.answer(200, body, [header], plain=len(data))
        if kind == "corrupt-gzip":
            return self.answer(200, b"\x1f\x8b\x08\x00 this is not deflate data at all", [("Content-Encoding", "gzip")])
        if kind == "status" and len(parts) == 2:
            return self.answer(int(parts[1]), b"<html><body>error page</body></html>")
        if kind == "zeros" and len(parts) == 2:
            size = int(parts[1])
            self.send_response(200)
            if query.get("stream") != "1":
                self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = bytes(1 << 20)
            left = size
            try:
                while left > 0:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except (BrokenPipeError, ConnectionResetError):
                pass
            return self.record(size - left, size)
        if kind == "gzip-zeros" and len(parts) == 2:
            size = int(parts[1])
            return self.answer(200, gzip.compress(bytes(size), mtime=0), [("Content-Encoding", "gzip")], plain=size)
        if kind == "redirect" and len(parts) >= 3:
            left = int(parts[1])
            rest = "/".join(parts[2:])
            target = f"/redirect/{left - 1}/{rest}" if left > 1 else "/" + rest
            if url.query:
                target += "?" + url.query
            return self.answer(302, b"", [("Location", target)])
        if kind == "redirect-to":
            return self.answer(302, b"", [("Location", query.get("location", "/"))])
        return self.answer(404, b"<html>unknown</html>")


FOLDER = sys.argv[1]
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
