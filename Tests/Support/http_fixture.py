#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests (standard library only).

Usage: http_fixture.py FOLDER [SAVE]. Prints "port N" once listening, then one line per request it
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

FOLDER/replies.json, when there (read at each request, before status.json), maps request paths
(without the query; a request line in absolute form, as through a proxy, counts by its path) to
a canned reply for GET and POST:
  {"status": 200, "reason": "OK", "content_type": "application/x" or null for no such field,
   "body_file": "NAME" (in FOLDER; none for an empty body),
   "close": true    read the request, then close without replying,
   "hang": true     read the request, then never reply,
   "never_read": true  read the header only, never the body, and never reply,
   "slow_read": true   read the body 4 KiB every half second (N: N bytes), then reply,
   "headers": {"Name": "value"}  extra header fields of the reply,
   "gzip": true     the body gzip-compressed, labelled "Content-Encoding: gzip"}
The connection of "hang" and "never_read" is held until the client drops it.

FOLDER/entitlement.json, when there (read at each request, before replies.json), makes the
server an entitlement server on its "path" (default "/"): each POST's body (gunzipped when sent
with "Content-Encoding: gzip") is a JSON array of requests, each answered by the canned answer of
its "action-name" with the request's "request-id" as "response-id":
  {"path": "/es",
   "answers": {"getEntitlement": {...} (every time) or [{...}, {...}] (one per exchange that asks
               for it, the last one again after them); an action without one gets no answer},
   "exchanges": [one object per exchange, the last one again after them:
     {"status": 200, "headers": {"x-protocol-version": "2"}, "gzip": true (the default),
      "raw": "text" (this body instead of the answers),
      "close": true (read the request, then close without replying),
      "hold": "FILE" (reply only once FOLDER/FILE exists)}]}
With SAVE such a request is also saved as SAVE/N.plain, its body after gunzipping.

A POST without a canned reply answers 404. With SAVE, every GET and POST is saved before it is
answered: SAVE/N.head holds the request line and the header fields as received, one a line, and
SAVE/N.body the body read and SAVE/N.peer the client's port (N counts from 1).
"""

import gzip
import http.server
import json
import os
import select
import sys
import threading
import time
import urllib.parse

PRINT_LOCK = threading.Lock()
SAVED = [0]
EXCHANGES = [0]  # entitlement exchanges answered or being answered
ANSWERED = {}  # per action name: how many of its canned answers were given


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

    def answer(self, status, body, headers=(), plain=None, reason=None):
        self.send_response(status, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.record(len(body), len(body) if plain is None else plain)

    # A canned answer: `data` (gzipped when `zipped`), its type when given, extra header fields.
    def send_answer(self, status, reason, content_type, zipped, headers, data):
        fields = []
        if content_type is not None:
            fields.append(("Content-Type", content_type))
        plain = len(data)
        if zipped:
            data = gzip.compress(data, mtime=0)
            fields.append(("Content-Encoding", "gzip"))
        fields.extend((headers or {}).items())
        self.answer(status, data, fields, plain, reason)

    def save(self, body, plain=None):
        if SAVE is None:
            return
        with PRINT_LOCK:
            SAVED[0] += 1
            n = SAVED[0]
        folder = SAVE
        head = self.requestline + "\n" + "".join(f"{k}: {v}\n" for k, v in self.headers.items())
        # Written whole, then renamed: a test that reads them never sees half a file.
        files = [(".peer", str(self.client_address[1]).encode("ascii")), (".body", body),
                 (".head", head.encode("latin-1"))]
        if plain is not None:
            files.insert(0, (".plain", plain))
        for suffix, data in files:
            path = os.path.join(folder, f"{n}{suffix}")
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.rename(path + ".tmp", path)

    def hold(self):
        # Until the client drops the connection (or the server ends).
        poller = select.poll()
        poller.register(self.connection, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        while not poller.poll(1000):
            pass
        self.close_connection = True

    def canned(self, url):
        replies = os.path.join(FOLDER, "replies.json")
        if not os.path.isfile(replies):
            return None
        with open(replies) as f:
            return json.load(f).get(url.path)

    def read_body(self, slow):
        length = int(self.headers.get("Content-Length", "0") or "0")
        step = 4096 if slow is True else int(slow or 0)
        body = b""
        while len(body) < length:
            chunk = self.rfile.read(min(step, length - len(body)) if step else length - len(body))
            if not chunk:
                break
            body += chunk
            if step and len(body) < length:
                time.sleep(0.5)
        return body

    def answer_canned(self, reply):
        if reply.get("never_read"):
            self.save(b"")
            return self.hold()
        body = self.read_body(reply.get("slow_read", False))
        self.save(body)
        if reply.get("close"):
            self.close_connection = True
            return
        if reply.get("hang"):
            return self.hold()
        data = b""
        if reply.get("body_file"):
            with open(os.path.join(FOLDER, reply["body_file"]), "rb") as f:
                data = f.read()
        self.send_answer(int(reply.get("status", 200)), reply.get("reason"), reply.get("content_type"),
                         reply.get("gzip"), reply.get("headers"), data)

    def entitlement_mode(self, url):
        path = os.path.join(FOLDER, "entitlement.json")
        if not os.path.isfile(path):
            return None
        with open(path) as f:
            config = json.load(f)
        return config if url.path == config.get("path", "/") else None

    def answer_entitlement(self, config):
        body = self.read_body(False)
        plain = body
        if self.headers.get("Content-Encoding", "").lower() == "gzip":
            try:
                plain = gzip.decompress(body)
            except (OSError, EOFError):
                plain = b""
        with PRINT_LOCK:
            EXCHANGES[0] += 1
            exchange_number = EXCHANGES[0]
        self.save(body, plain)
        exchanges = config.get("exchanges") or [{}]
        exchange = exchanges[min(exchange_number, len(exchanges)) - 1]
        if exchange.get("hold"):
            marker = os.path.join(FOLDER, exchange["hold"])
            while not os.path.exists(marker):
                time.sleep(0.01)
        if exchange.get("close"):
            self.close_connection = True
            return
        if "raw" in exchange:
            data = exchange["raw"].encode("utf-8")
        else:
            try:
                requests = json.loads(plain.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                requests = []
            answers = []
            for request in requests if isinstance(requests, list) else []:
                if not isinstance(request, dict):
                    continue
                action = request.get("action-name")
                canned = config.get("answers", {}).get(action)
                if isinstance(canned, list):
                    with PRINT_LOCK:
                        count = ANSWERED.get(action, 0)
                        ANSWERED[action] = count + 1
                    canned = canned[min(count, len(canned) - 1)] if canned else None
                if canned is None:
                    continue
                answer = dict(canned)
                answer["response-id"] = request.get("request-id")
                answers.append(answer)
            data = json.dumps(answers).encode("utf-8")
        self.send_answer(int(exchange.get("status", 200)), None, "application/json", exchange.get("gzip", True),
                         exchange.get("headers"), data)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        config = self.entitlement_mode(url)
        if config is not None:
            return self.answer_entitlement(config)
        reply = self.canned(url)
        if reply is not None:
            return self.answer_canned(reply)
        self.save(self.read_body(False))
        return self.answer(404, b"<html>unknown</html>")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        reply = self.canned(url)
        if reply is not None:
            return self.answer_canned(reply)
        self.save(b"")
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
SAVE = sys.argv[2] if len(sys.argv) > 2 else None
if SAVE is not None:
    os.makedirs(SAVE, exist_ok=True)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
