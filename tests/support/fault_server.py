#!/usr/bin/env python3
# A small HTTP server on loopback for the remote-input tests and benchmarks:
# it serves the files of a folder with ranges and ETags, and, by the first
# part of the path, the faults nginx will not make; or it passes every request
# on to another server after a delay (--proxy), as a distant server answers.
#
# Usage: fault_server.py ROOT [--delay-ms N]    serves ROOT
#        fault_server.py --proxy PORT --delay-ms N    passes on to 127.0.0.1:PORT,
#            answering /count (requests passed on) and /peak (the most
#            connections it held at once) itself
# It prints its port on the first line of standard output, then serves until
# it is killed. Paths (FILE is a file under ROOT):
#   /FILE                 ranges (206) with a strong ETag, If-Match honoured (412)
#   /reset/N/FILE         the connection is reset after N bytes of the body
#   /slow/FILE            the headers, then the body never comes
#   /short/FILE           the body ends after half of its Content-Length
#   /etag-changes/FILE    every answer has another ETag, If-Match ignored
#   /flaky/N/FILE         the first N requests for the path answer 503
#   /status/N/FILE        every request answers status N (416 with the length)
#   /changed/FILE         a request made If-Match answers 412
#   /bearer/FILE          401 unless sent "Authorization: Bearer sekrit"
#   /basic/FILE           401 unless sent the user u, password p
#   /need-header/FILE     400 unless sent "X-Tavrel-Test: yes"
#   /cut-then-new/M/FILE  the first answer has ETag "A" and is cut after 1000 bytes of
#                         its body, every later one ETag "B"; with M "honour" If-Match
#                         is honoured (412), with "ignore" it is not
#   /redirect/PORT/FILE   302 to /FILE on 127.0.0.1:PORT, another origin
#   /busy/S/N/AFTER/FILE  the first N requests for the path answer status S with
#                         "Retry-After: AFTER" (seconds; "date": an HTTP-date 2 s on),
#                         and so does one that comes before the time it gave
#   /drip/FILE            the headers, then the body at 2 bytes a second
#   /trickle/FILE         the headers, then the body at 2 KiB a second
#   /short-range/FILE     a range not from byte 0 is answered with its first half, the
#                         Content-Range saying so
#   /two-faced/FILE       every second answer for the path (the 2nd, the 4th...) has other
#                         bytes (each letter the next one) under the same ETag: a server bug
#   /gzip-range/FILE      a range is answered with its bytes gzip-compressed, with
#                         "Content-Encoding: gzip", whatever the request asked
#   /long-header/FILE     every answer has a header line of 200 KB
#   /many-headers/FILE    every answer has 300 KiB of headers and more, in lines of 1 KiB
#   /count                the number of requests answered so far (not counted)
#   /seen/NAME            the requests so far that carried the header NAME (not counted)
#   /peak                 the most requests it has held at once, then forgets it
import email.utils
import gzip
import os
import socket
import socketserver
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = None
DELAY = 0.0
lock = threading.Lock()
requests = 0
in_flight = 0
peak = 0
flaky_seen = {}
etag_serial = [0]
cut_seen = {}
busy_seen = {}
two_faced_seen = {}
# Each lower-case letter the next one (z to a), each upper-case one too.
OTHER_BYTES = bytes.maketrans(
    b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    b"bcdefghijklmnopqrstuvwxyzaBCDEFGHIJKLMNOPQRSTUVWXYZA")
headers_seen = {}


def count_request():
    global requests
    with lock:
        requests += 1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.do_GET(head=True)

    def do_GET(self, head=False):
        global in_flight, peak
        if self.path in ("/count", "/peak"):
            with lock:
                body = str(requests if self.path == "/count" else peak).encode()
                if self.path == "/peak":
                    peak = 0
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith("/seen/"):
            with lock:
                body = str(headers_seen.get(self.path[6:].lower(), 0)).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        count_request()
        with lock:
            for name in set(key.lower() for key in self.headers.keys()):
                headers_seen[name] = headers_seen.get(name, 0) + 1
            in_flight += 1
            peak = max(peak, in_flight)
        try:
            self.answer(head)
        finally:
            with lock:
                in_flight -= 1

    def answer(self, head):
        if DELAY:
            time.sleep(DELAY)
        parts = self.path.lstrip("/").split("/")
        faults = ("reset", "slow", "short", "etag-changes", "flaky", "status", "changed", "bearer",
                  "basic", "need-header", "cut-then-new", "redirect", "busy", "drip", "trickle",
                  "short-range", "two-faced", "gzip-range", "long-header", "many-headers")
        fault = parts[0] if parts[0] in faults else ""
        argument = None
        if fault in ("reset", "flaky", "status", "redirect"):
            argument = int(parts[1])
            parts = parts[2:]
        elif fault == "cut-then-new":
            argument = parts[1]
            parts = parts[2:]
        elif fault == "busy":
            argument = (int(parts[1]), int(parts[2]), parts[3])
            parts = parts[4:]
        elif fault:
            parts = parts[1:]
        if fault == "redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/%s" % (argument, "/".join(parts)))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if fault == "busy":
            status, times, after = argument
            now = time.time()
            with lock:
                seen, ready = busy_seen.get(self.path, (0, 0.0))
                busy = seen < times or now < ready
                if busy:
                    if after == "date":
                        ready = float(int(now) + 2)
                        after = email.utils.formatdate(ready, usegmt=True)
                    else:
                        ready = now + int(after) - 0.05
                    busy_seen[self.path] = (seen + 1, ready)
            if busy:
                self.send_error_page(status, [("Retry-After", after)])
                return
        if fault == "flaky":
            with lock:
                seen = flaky_seen.get(self.path, 0)
                flaky_seen[self.path] = seen + 1
            if seen < argument:
                self.send_error_page(503)
                return
        if fault == "status" and argument != 416:
            self.send_error_page(argument)
            return
        authorization = self.headers.get("Authorization", "")
        if ((fault == "bearer" and authorization != "Bearer sekrit") or
                (fault == "basic" and authorization != "Basic dTpw")):
            self.send_error_page(401)
            return
        if fault == "need-header" and self.headers.get("X-Tavrel-Test") != "yes":
            self.send_error_page(400)
            return
        if fault == "changed" and self.headers.get("If-Match") is not None:
            self.send_error_page(412)
            return
        path = os.path.join(ROOT, *parts)
        if not os.path.isfile(path):
            self.send_error_page(404)
            return
        stat = os.stat(path)
        size = stat.st_size
        etag = '"%x-%x"' % (int(stat.st_mtime), stat.st_size)
        if fault == "etag-changes":
            with lock:
                etag_serial[0] += 1
                etag = '"v%d"' % etag_serial[0]
        cut = False
        if fault == "cut-then-new":
            with lock:
                cut = self.path not in cut_seen
                cut_seen[self.path] = True
            etag = '"A"' if cut else '"B"'
        if_match = self.headers.get("If-Match")
        ignores = fault == "etag-changes" or (fault == "cut-then-new" and argument == "ignore")
        if if_match is not None and not ignores and if_match != etag:
            self.send_error_page(412)
            return
        first, last = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes="):
            a, b = wanted[6:].split("-")
            first = int(a)
            last = min(int(b) if b else size - 1, size - 1)
            if first >= size or fault == "status":
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
            if fault == "short-range" and first > 0:
                last = first + (last - first + 1) // 2 - 1
        with open(path, "rb") as f:
            f.seek(first)
            body = f.read(max(last + 1 - first, 0))
        if fault == "two-faced":
            with lock:
                seen = two_faced_seen.get(self.path, 0)
                two_faced_seen[self.path] = seen + 1
            if seen % 2 == 1:
                body = body.translate(OTHER_BYTES)
        if fault == "gzip-range" and status == 206:
            body = gzip.compress(body, mtime=0)
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        if fault == "gzip-range" and status == 206:
            self.send_header("Content-Encoding", "gzip")
        if fault == "long-header":
            self.send_header("X-Long", "l" * 200_000)
        if fault == "many-headers":
            for i in range(300):
                self.send_header("X-Many-%d" % i, "m" * 1024)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        if fault == "reset":
            self.wfile.write(body[:argument])
            self.wfile.flush()
            # A linger of 0 makes the close a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        if fault == "slow":
            self.wfile.flush()
            time.sleep(3600)
            return
        if fault == "cut-then-new" and cut:
            self.wfile.write(body[:1000])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault in ("drip", "trickle"):
            piece, pause = (2, 1.0) if fault == "drip" else (512, 0.25)
            self.wfile.flush()
            try:
                for at in range(0, len(body), piece):
                    self.wfile.write(body[at:at + piece])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass
            self.close_connection = True
            return
        if fault == "short":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def send_error_page(self, status, headers=()):
        body = b"error\n"
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Proxy(socketserver.BaseRequestHandler):
    """Passes a connection on to the server, each burst of the client's bytes
    (a request) held back DELAY seconds, and the connection's start too; a
    connection that asks for /count or /peak first is answered here."""

    def handle(self):
        global in_flight, peak
        first = self.request.recv(1 << 16)
        for page in (b"/count", b"/peak"):
            if first.startswith(b"GET " + page + b" "):
                with lock:
                    body = str(requests if page == b"/count" else peak).encode()
                    if page == b"/peak":
                        peak = 0
                self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: " +
                                     str(len(body)).encode() + b"\r\n\r\n" + body)
                return
        with lock:
            in_flight += 1
            peak = max(peak, in_flight)
        try:
            self.pass_on(first)
        finally:
            with lock:
                in_flight -= 1

    def pass_on(self, first):
        time.sleep(DELAY)
        upstream = socket.create_connection(("127.0.0.1", UPSTREAM))
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def down():
            try:
                while True:
                    chunk = upstream.recv(1 << 20)
                    if not chunk:
                        break
                    self.request.sendall(chunk)
            except OSError:
                pass
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        thread = threading.Thread(target=down, daemon=True)
        thread.start()
        try:
            chunk = first
            while chunk:
                count_request()
                time.sleep(DELAY)
                upstream.sendall(chunk)
                chunk = self.request.recv(1 << 16)
        except OSError:
            pass
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        thread.join()
        upstream.close()


class ThreadingTCP(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256


def main():
    global ROOT, DELAY, UPSTREAM
    args = sys.argv[1:]
    if "--delay-ms" in args:
        i = args.index("--delay-ms")
        DELAY = int(args[i + 1]) / 1000.0
        del args[i:i + 2]
    if args[0] == "--proxy":
        UPSTREAM = int(args[1])
        server = ThreadingTCP(("127.0.0.1", 0), Proxy)
    else:
        ROOT = args[0]
        ThreadingHTTPServer.daemon_threads = True
        ThreadingHTTPServer.request_queue_size = 256
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
