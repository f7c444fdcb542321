#!/usr/bin/env python3
"""Scripted HTTP/HTTPS test server for the download tests (standard library only).

Serves files of a root folder on 127.0.0.1 with HEAD and GET, single byte ranges
(206 + Content-Range, 416 past the end), Content-Length, Last-Modified and
Accept-Ranges, and misbehaves on demand per path, as a JSON script file says. The
script is read again for every request, so a test may rewrite it between requests
(write a new file and rename it over the old one); a changed script restarts the
per-path request counts. A first line beginning with "#" is not part of the JSON: a
stamp that makes each rewrite a change even with the same rules.

Script: {"/path": RULE, ...} or {"/path": [RULE, RULE, ...]}; with a list the n-th
request to the path (any method, counted from 0) takes rule n, the last one repeating.
A path with no entry is served plainly. RULE keys, all optional:
  "file": name under the root to serve (default: the request path)
  "status": answer this status with a short body instead of the file (416 adds
            "Content-Range: bytes */size")
  "redirect": Location to answer with "redirect_status" (default 302)
  "accept_ranges": true (default) "Accept-Ranges: bytes", false none, or a text value
  "ignore_range": true answers 200 with the whole file even when a Range is asked for
  "last_modified": true (default) the file's time, false none, or seconds since the epoch
  "content_length": false sends no Content-Length; the body ends with the connection;
                    a number is sent as the Content-Length of a HEAD answer instead
  "content_range_total": N  the total after "/" in a 206's Content-Range (default: the size)
  "for_range": {"bytes=S-": RULE, ...}  a request whose Range begins with a key takes
               that rule instead
  "drop_after": K  close the connection after K body bytes;
  "drop": "fin" (default, orderly close) or "rst" (reset)
  "stall_after": K  after K body bytes send nothing more and hold the connection until the
                    client goes, the server stops or "stall_seconds" (default 120) pass
  "stall_headers": true  the same before anything is sent, for HEAD and GET
  "bytes_per_second": N  send the body steadily at about N bytes a second, in small
                         pieces ten times a second (a slow but working link)
Drops and stalls after K bytes apply to GET only (a HEAD has no body).
Every answered request is logged as one JSON line: method, uri, range, status, bytes
(body bytes really sent), proxy_auth (whether a Proxy-Authorization header came). A
request for an absolute "http://host/path" (as to a proxy) is answered for its path. A plain control listener answers GET /status with the counts
of requests started and finished, so that a reader can wait until every line is logged.

Usage: scripted_server.py --root DIR --script FILE --log FILE --port-file FILE
                          [--cert PEM --key PEM]
The port file receives {"port": P, "control": C} once both listeners are up.
"""

import argparse
import email.utils
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

CHUNK = 65536
MAX_LINE = 65536

STATUS_TEXT = {
    200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found",
    303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
    416: "Range Not Satisfiable", 500: "Internal Server Error", 503: "Service Unavailable",
}


class Script:
    """The per-path rules, re-read for every request; counts restart when it changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.version = None
        self.rules = {}
        self.counts = {}

    def rule_for(self, path):
        with self.lock:
            try:
                with open(self.path, "r", encoding="utf-8") as f:
                    text = f.read()
            except OSError:
                text = ""
            if text != self.version:
                self.version = text
                # A first line starting with "#" is a rewrite stamp, not part of the JSON.
                if text.startswith("#"):
                    text = text.partition("\n")[2]
                try:
                    self.rules = json.loads(text) if text.strip() else {}
                except ValueError as e:
                    sys.stderr.write("scripted_server: bad script: %s\n" % e)
                    self.rules = {}
                self.counts = {}
            entry = self.rules.get(path, {})
            n = self.counts.get(path, 0)
            self.counts[path] = n + 1
            if isinstance(entry, list):
                return entry[min(n, len(entry) - 1)] if entry else {}
            return entry


class Counters:
    def __init__(self, log_path):
        self.lock = threading.Lock()
        self.started = 0
        self.finished = 0
        self.log_path = log_path

    def start(self):
        with self.lock:
            self.started += 1

    def finish(self, entry):
        with self.lock:
            if entry is not None:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            self.finished += 1

    def snapshot(self):
        with self.lock:
            return {"started": self.started, "finished": self.finished}


def parse_range(value, size):
    """Returns (start, end inclusive), "unsatisfiable", or None for no usable range."""
    if not value:
        return None
    value = value.strip()
    if not value.lower().startswith("bytes=") or "," in value:
        return None
    spec = value[6:].strip()
    first, sep, last = spec.partition("-")
    if not sep:
        return None
    try:
        if first == "":
            count = int(last)
            if count <= 0:
                return "unsatisfiable"
            return (max(0, size - count), size - 1) if size else "unsatisfiable"
        start = int(first)
        end = int(last) if last != "" else size - 1
    except ValueError:
        return None
    if start < 0:
        return None
    if start >= size:
        return "unsatisfiable"
    if end < start:
        return None
    return (start, min(end, size - 1))


class ClientGone(Exception):
    pass


class Connection:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.rfile = sock.makefile("rb")

    def read_request(self):
        line = self.rfile.readline(MAX_LINE)
        if not line:
            return None
        parts = line.decode("latin-1").rstrip("\r\n").split()
        headers = {}
        while True:
            h = self.rfile.readline(MAX_LINE)
            if not h or h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        if len(parts) != 3:
            return ("", "", "HTTP/1.0", headers)
        length = int(headers.get("content-length", "0") or "0")
        if length > 0:
            self.rfile.read(length)
        return (parts[0], parts[1], parts[2], headers)

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            raise ClientGone()

    def send_head(self, status, headers):
        lines = ["HTTP/1.1 %d %s" % (status, STATUS_TEXT.get(status, "Status"))]
        lines.append("Server: uc-scripted")
        lines.append("Date: " + email.utils.formatdate(usegmt=True))
        lines.extend("%s: %s" % kv for kv in headers)
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def drop(self, how):
        if how == "rst":
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.sock.close()

    def stall(self, seconds):
        """Holds the connection until the client goes, the server stops or time runs out."""
        deadline = time.monotonic() + seconds
        raw = self.sock.fileno()
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            readable, _, _ = select.select([raw], [], [], 0.05)
            if readable:
                return  # the client sends nothing mid-answer: it closed the connection
        return

    def pace(self, began, sent, rate):
        """Waits until `sent` bytes are due at `rate` bytes a second since `began`."""
        delay = began + sent / rate - time.monotonic()
        if delay > 0 and not self.server.stopping.is_set():
            time.sleep(delay)

    def serve(self):
        try:
            while True:
                request = self.read_request()
                if request is None:
                    break
                self.server.counters.start()
                entry = None
                keep = False
                try:
                    entry, keep = self.answer(*request)
                finally:
                    self.server.counters.finish(entry)
                if not keep:
                    break
        except (ClientGone, OSError, ValueError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def answer(self, method, target, version, headers):
        range_text = headers.get("range", "")
        entry = {"method": method, "uri": target, "range": range_text, "status": 0, "bytes": 0,
                 "proxy_auth": "proxy-authorization" in headers}
        keep = version == "HTTP/1.1" and headers.get("connection", "").lower() != "close"
        close_header = [] if keep else [("Connection", "close")]

        if method not in ("GET", "HEAD"):
            entry["status"] = 405
            entry["bytes"] = self.send_text(405, method, close_header)
            return entry, keep

        path = target.split("?", 1)[0]
        if path.lower().startswith("http://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        rule = self.server.script.rule_for(path)
        for prefix, sub in rule.get("for_range", {}).items():
            if range_text.startswith(prefix):
                rule = sub
                break
        if rule.get("stall_headers"):
            self.stall(float(rule.get("stall_seconds", 120)))
            return entry, False
        name = rule.get("file", path.lstrip("/"))
        file_path = os.path.join(self.server.root, name)
        try:
            size = os.path.getsize(file_path) if os.path.isfile(file_path) else None
        except OSError:
            size = None

        if "redirect" in rule:
            status = int(rule.get("redirect_status", 302))
            entry["status"] = status
            self.send_head(status, [("Location", rule["redirect"]), ("Content-Length", "0")]
                           + close_header)
            return entry, keep

        forced = rule.get("status")
        if forced is not None or size is None:
            status = int(forced) if forced is not None else 404
            extra = list(close_header)
            if status == 416 and size is not None:
                extra.append(("Content-Range", "bytes */%d" % size))
            entry["status"] = status
            entry["bytes"] = self.send_text(status, method, extra)
            return entry, keep

        head = []
        accept = rule.get("accept_ranges", True)
        if accept is True:
            head.append(("Accept-Ranges", "bytes"))
        elif isinstance(accept, str):
            head.append(("Accept-Ranges", accept))
        modified = rule.get("last_modified", True)
        if modified is True:
            head.append(("Last-Modified",
                         email.utils.formatdate(os.path.getmtime(file_path), usegmt=True)))
        elif not isinstance(modified, bool) and isinstance(modified, (int, float)):
            head.append(("Last-Modified", email.utils.formatdate(modified, usegmt=True)))

        wanted = None if rule.get("ignore_range") else parse_range(range_text, size)
        if wanted == "unsatisfiable":
            entry["status"] = 416
            entry["bytes"] = self.send_text(416, method,
                                            close_header + [("Content-Range", "bytes */%d" % size)])
            return entry, keep
        if wanted is None:
            status, start, count = 200, 0, size
        else:
            status, start, count = 206, wanted[0], wanted[1] - wanted[0] + 1
            total = int(rule.get("content_range_total", size))
            head.append(("Content-Range", "bytes %d-%d/%d" % (wanted[0], wanted[1], total)))
        head.append(("Content-Type", "application/octet-stream"))
        announced = rule.get("content_length", True)
        if announced is not True and not isinstance(announced, bool) and method == "HEAD":
            head.append(("Content-Length", str(int(announced))))
            head.extend(close_header)
        elif announced:
            head.append(("Content-Length", str(count)))
            head.extend(close_header)
        else:
            keep = False
            head.append(("Connection", "close"))
        entry["status"] = status
        self.send_head(status, head)
        if method == "HEAD":
            return entry, keep

        drop_after = rule.get("drop_after")
        stall_after = rule.get("stall_after")
        limit = count
        if drop_after is not None:
            limit = min(limit, int(drop_after))
        if stall_after is not None:
            limit = min(limit, int(stall_after))
        rate = rule.get("bytes_per_second")
        piece = max(1, int(rate) // 10) if rate else CHUNK
        began = time.monotonic()
        try:
            with open(file_path, "rb") as f:
                f.seek(start)
                while entry["bytes"] < limit:
                    if rate:
                        self.pace(began, entry["bytes"], float(rate))
                    data = f.read(min(piece, limit - entry["bytes"]))
                    if not data:
                        break
                    self.send(data)
                    entry["bytes"] += len(data)
        except ClientGone:
            return entry, False
        if stall_after is not None and int(stall_after) < count and (
                drop_after is None or int(stall_after) <= int(drop_after)):
            self.stall(float(rule.get("stall_seconds", 120)))
            return entry, False
        if drop_after is not None and int(drop_after) < count:
            self.drop(rule.get("drop", "fin"))
            return entry, False
        return entry, keep

    def send_text(self, status, method, extra):
        body = ("%d %s\n" % (status, STATUS_TEXT.get(status, "Status"))).encode()
        self.send_head(status, [("Content-Type", "text/plain"),
                                ("Content-Length", str(len(body)))] + extra)
        if method == "HEAD":
            return 0
        self.send(body)
        return len(body)


class Listener(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64


class ServedHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        tls = self.server.app.tls
        if tls is not None:
            try:
                sock.settimeout(10)
                sock = tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
            except (OSError, ssl.SSLError):
                return
        Connection(self.server.app, sock).serve()


class ControlHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(5)
        data = b""
        while b"\r\n\r\n" not in data and len(data) < MAX_LINE:
            part = sock.recv(4096)
            if not part:
                return
            data += part
        body = json.dumps(self.server.app.counters.snapshot()).encode()
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     + str(len(body)).encode() + b"\r\n\r\n" + body)


class App:
    def __init__(self, args):
        self.root = os.path.abspath(args.root)
        self.script = Script(args.script)
        self.counters = Counters(args.log)
        self.stopping = threading.Event()
        self.tls = None
        if args.cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(args.cert, args.key)


def main():
    parser = argparse.ArgumentParser(description="scripted HTTP test server")
    parser.add_argument("--root", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    app = App(args)

    served = Listener(("127.0.0.1", 0), ServedHandler)
    control = Listener(("127.0.0.1", 0), ControlHandler)
    served.app = control.app = app
    for listener in (served, control):
        threading.Thread(target=listener.serve_forever, daemon=True).start()

    ports = {"port": served.server_address[1], "control": control.server_address[1]}
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(json.dumps(ports))
    os.rename(temp, args.port_file)

    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        app.stopping.set()


if __name__ == "__main__":
    main()
