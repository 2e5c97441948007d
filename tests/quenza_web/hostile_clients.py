#!/usr/bin/env python3
"""Hostile clients against a real quenza-web over loopback sockets.

Usage: hostile_clients.py QUENZA_WEB_BIN [--all] [--only WORD]

Starts quenza-web on 127.0.0.1 (a free port, a private TMPDIR) and sends it
what a hostile or careless client would: slow heads and bodies, pipelines,
HTTP/1.0 and keep-alive mixes, huge and many headers, smuggling shapes, odd
methods and targets, Expect: 100-continue, half-closed sockets, many
renders at once, options at their limits and (with --all) very large and
very nested documents. Every case must end in a clear status (or a close
where no reply can be made) and leave the server answering others at once.
Waits are generous and only there to detect a hang; nothing is timed.

Prints one line per case and "N passed, N failed"; exit status 0 when all
passed, 1 otherwise, 77 when the server cannot be started here.
"""

import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HANG = 60.0  # a reply later than this counts as a hang
HOST = "127.0.0.1"


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case name -> value (last wins)
        self.body = body

    def __repr__(self):
        return "Reply(%d, %r)" % (self.status, self.body[:80])


class Conn:
    """A raw client connection that reads replies one at a time."""

    def __init__(self, port, timeout=HANG):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self.buf = b""
        self.eof = False

    def send(self, data):
        self.sock.sendall(data)

    def shut_write(self):
        self.sock.shutdown(socket.SHUT_WR)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _fill(self):
        if self.eof:
            return False
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.eof = True
            return False
        self.buf += chunk
        return True

    def _until(self, marker):
        while marker not in self.buf:
            if not self._fill():
                return None
        at = self.buf.index(marker)
        out, self.buf = self.buf[:at], self.buf[at + len(marker):]
        return out

    def _exactly(self, n):
        while len(self.buf) < n:
            if not self._fill():
                return None
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_reply(self, head_request=False):
        """The next reply, or None when the connection ended first."""
        head = self._until(b"\r\n\r\n")
        if head is None:
            return None
        lines = head.split(b"\r\n")
        m = re.match(rb"HTTP/1\.[01] (\d{3})", lines[0])
        if not m:
            raise AssertionError("bad status line %r" % lines[0][:100])
        status = int(m.group(1))
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode("latin-1")] = value.strip().decode("latin-1")
        if status < 200 or head_request or status in (204, 304):
            return Reply(status, headers, b"")
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body = b""
            while True:
                size_line = self._until(b"\r\n")
                if size_line is None:
                    return None
                size = int(size_line.split(b";")[0], 16)
                if size == 0:
                    self._until(b"\r\n")
                    break
                data = self._exactly(size + 2)
                if data is None:
                    return None
                body += data[:-2]
            return Reply(status, headers, body)
        if "content-length" in headers:
            body = self._exactly(int(headers["content-length"]))
            if body is None:
                return None
            return Reply(status, headers, body)
        while self._fill():
            pass
        body, self.buf = self.buf, b""
        return Reply(status, headers, body)

    def closed_after(self):
        """Whether the server closes the connection (no further bytes)."""
        if self.buf:
            return False
        return not self._fill()


def get(path="/", extra=""):
    return ("GET %s HTTP/1.1\r\nHost: t\r\n%s\r\n" % (path, extra)).encode()


def form(fields):
    return urllib.parse.urlencode(fields).encode()


def post_render(fields, extra="", version="HTTP/1.1", body=None):
    body = form(fields) if body is None else body
    head = ("POST /render %s\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n%s\r\n" % (version, len(body), extra))
    return head.encode() + body


class Server:
    def __init__(self, binary, env, nofile=None):
        self.dir = tempfile.mkdtemp(prefix="quenza-hostile-")
        os.mkdir(os.path.join(self.dir, "tmp"))
        full = dict(os.environ)
        for name in list(full):
            if name.startswith("QUENZA_WEB_") or name in ("FENNICK_ENV", "PORT"):
                del full[name]
        full["TMPDIR"] = os.path.join(self.dir, "tmp")
        full.update(env)
        self.out = open(os.path.join(self.dir, "out.log"), "wb")
        self.err = open(os.path.join(self.dir, "err.log"), "wb")
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile else None
        self.proc = subprocess.Popen([binary, "--port", "0", "--bind", HOST], stdout=self.out,
                                     stderr=self.err, env=full, preexec_fn=limit)
        self.port = 0
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.proc.poll() is None:
            m = re.search(rb"ready to lead at http://[^\s]*:(\d+)\n", self.log())
            if m:
                self.port = int(m.group(1))
                break
            time.sleep(0.05)

    def log(self):
        with open(os.path.join(self.dir, "out.log"), "rb") as f:
            return f.read()

    def err_log(self):
        with open(os.path.join(self.dir, "err.log"), "rb") as f:
            return f.read()

    def peak_memory_kb(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def stop(self):
        status = None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                status = self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        else:
            status = self.proc.returncode
        self.out.close()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return status


def exchange(port, data, replies=1, shut=False, head_request=False, want_close=False):
    """Sends `data` on a new connection; the replies that came (None for a
    missing one) and, with `want_close`, whether the server then closed the
    connection (else None: a kept-alive connection is not waited on)."""
    c = Conn(port)
    try:
        try:
            c.send(data)
            if shut:
                c.shut_write()
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before all was sent: the refusal may still be there to read
        got = [c.read_reply(head_request) for _ in range(replies)]
        return got, (c.closed_after() if want_close or got[-1] is None else None)
    finally:
        c.close()


def status_of(port, data, **kw):
    got, closed = exchange(port, data, **kw)
    return (got[0].status if got[0] else None), closed


def serves(port):
    """The landing page is answered at once on a fresh connection."""
    got, _ = exchange(port, get("/", "Connection: close\r\n"))
    return got[0] is not None and got[0].status == 200


def expect(cond, message):
    if not cond:
        raise AssertionError(message)


SMALL_DOC = {"markdown": "# Title\n\nSome *text* and `code`.\n"}


# ---- framing and smuggling: one clear refusal, the connection closed, and
# nothing after it read as a request.
SMUGGLING = [
    ("length with chunked", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("two different lengths", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
     b"Content-Length: 6\r\n\r\nhello!", 400),
    ("two equal lengths", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
     b"Content-Length: 5\r\n\r\nhello", (400, 422)),
    ("length list", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 5, 5\r\n\r\nhello", (400, 422)),
    ("negative length", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400),
    ("signed length", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: +5\r\n\r\nhello", 400),
    ("huge length", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999999\r\n\r\n",
     (400, 413, 422)),
    ("chunked twice", b"POST /render HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
     b"0\r\n\r\n", (400, 501)),
    ("chunked then identity", b"POST /render HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
     b"Transfer-Encoding: identity\r\n\r\n0\r\n\r\n", (400, 501)),
    ("identity coding", b"POST /render HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: identity\r\n\r\n", (400, 501)),
    ("chunked on 1.0", b"POST /render HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("obs-fold", b"GET / HTTP/1.1\r\nHost: t\r\nX-A: a\r\n b\r\n\r\n", 400),
    ("folded length", b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n 0\r\n\r\n0123456789", 400),
    ("bare CR in a value", b"GET / HTTP/1.1\r\nHost: t\r\nX-A: a\rb\r\n\r\n", 400),
    ("space before colon", b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length : 5\r\n\r\nhello", 400),
    ("NUL in a value", b"GET / HTTP/1.1\r\nHost: t\r\nX-A: a\x00b\r\n\r\n", 400),
    ("chunk size overflow", b"POST /render HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"fffffffffffffffffffff\r\n", (400, 413, 422)),
    ("chunk size not hex", b"POST /render HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"zz\r\nhello\r\n0\r\n\r\n", 400),
    ("two hosts", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
    ("no host", b"GET / HTTP/1.1\r\n\r\n", 400),
]


def case_smuggling(port):
    for name, data, want in SMUGGLING:
        want = want if isinstance(want, tuple) else (want,)
        # A request after the odd one must never be answered as its own.
        got, closed = exchange(port, data + get("/smuggled", "Connection: close\r\n"), replies=2, want_close=True)
        first = got[0].status if got[0] else None
        expect(first in want, "%s: status %r, wanted %r" % (name, first, want))
        if first == 400 or first == 501:
            expect(got[1] is None and closed, "%s: a second reply after the refusal" % name)
        else:
            expect(got[1] is not None and got[1].status == 404,
                   "%s: the body was not taken as declared (%r)" % (name, got[1]))


def case_bare_lf(port):
    # Lines ended by a lone LF: either refused or read as written, never
    # misread.
    got, _ = exchange(port, b"GET / HTTP/1.1\nHost: t\n\nGET /pico.css HTTP/1.1\nHost: t\n\n", replies=2)
    expect(got[0] is not None, "no reply")
    if got[0].status == 200:
        expect(got[1] is not None and got[1].status == 200 and b"{" in got[1].body,
               "the second request was misread: %r" % got[1])
    else:
        expect(got[0].status == 400, "status %d" % got[0].status)


# ---- request lines and targets
TARGETS = [
    ("absolute form", b"GET http://t/pico.css HTTP/1.1\r\nHost: t\r\n\r\n", (200, 400, 404)),
    ("asterisk GET", b"GET * HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("asterisk OPTIONS", b"OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", (200, 204, 400, 404, 405)),
    ("encoded dot-dot", b"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("encoded slashes", b"GET /..%2f..%2f..%2fetc%2fpasswd HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("dot-dot after a file", b"GET /pico.css/../../../etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("backslashes", b"GET /..\\..\\..\\etc\\passwd HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("encoded NUL", b"GET /pico.css%00.txt HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("raw NUL", b"GET /\x00 HTTP/1.1\r\nHost: t\r\n\r\n", (400,)),
    ("bad percent", b"GET /%zz%%%ff HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("no slash", b"GET pico.css HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("lower-case method", b"get / HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404, 405)),
    ("odd method", b"G@T / HTTP/1.1\r\nHost: t\r\n\r\n", (400,)),
    ("unknown method", b"BREW / HTTP/1.1\r\nHost: t\r\n\r\n", (404, 405, 501)),
    ("CONNECT", b"CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: 127.0.0.1:22\r\n\r\n", (400, 404, 405)),
    ("long method", b"A" * 8000 + b" / HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404, 405, 414)),
    ("long target", b"GET /" + b"a" * 9000 + b" HTTP/1.1\r\nHost: t\r\n\r\n", (414,)),
    ("HTTP/2.0", b"GET / HTTP/2.0\r\nHost: t\r\n\r\n", (400, 505)),
    ("HTTP/1.2", b"GET / HTTP/1.2\r\nHost: t\r\n\r\n", (200, 400, 505)),
    ("HTTP/0.9", b"GET /\r\n\r\n", (400,)),
    ("version junk", b"GET / HTTP/1.1x\r\nHost: t\r\n\r\n", (400,)),
    ("two spaces", b"GET  / HTTP/1.1\r\nHost: t\r\n\r\n", (400,)),
    ("tab separators", b"GET\t/\tHTTP/1.1\r\nHost: t\r\n\r\n", (400,)),
    ("DEL in target", b"GET /\x7f HTTP/1.1\r\nHost: t\r\n\r\n", (400,)),
    ("8-bit target", b"GET /\xff\xfe HTTP/1.1\r\nHost: t\r\n\r\n", (400, 404)),
    ("render with GET", b"GET /render HTTP/1.1\r\nHost: t\r\n\r\n", (405,)),
    ("render with HEAD", b"HEAD /render HTTP/1.1\r\nHost: t\r\n\r\n", (405,)),
]


def case_targets(port):
    for name, data, want in TARGETS:
        got, _ = exchange(port, data, head_request=data.startswith(b"HEAD"))
        status = got[0].status if got[0] else None
        expect(status in want, "%s: status %r, wanted %r" % (name, status, want))
        if got[0] is not None:
            expect(b"root:x:0:0" not in got[0].body, "%s: a file outside the service was served" % name)


# ---- header sizes
def case_headers(port):
    cases = [
        ("one huge header", get("/", "X-Big: " + "a" * 20000 + "\r\n"), (431,)),
        ("head over the limit", get("/", "".join("X-%d: %s\r\n" % (i, "b" * 90) for i in range(200))), (431,)),
        ("many small headers", get("/", "".join("X%d: b\r\n" % i for i in range(1200))), (200,)),
        ("many equal headers", get("/", "Cookie: a=b\r\n" * 1200), (200,)),
        ("header name only", get("/", "X-A:\r\n"), (200,)),
        ("no colon", get("/", "X-A\r\n"), (400,)),
        ("empty name", get("/", ": b\r\n"), (400,)),
        ("8-bit value", get("/", "X-A: \xe9\xff\r\n"), (200,)),
    ]
    for name, data, want in cases:
        got, _ = exchange(port, data if isinstance(data, bytes) else data.encode("latin-1"))
        status = got[0].status if got[0] else None
        expect(status in want, "%s: status %r, wanted %r" % (name, status, want))
    # A head that never ends, sent as fast as it goes: refused once over
    # the limit, not buffered without end.
    c = Conn(port)
    try:
        c.send(b"GET / HTTP/1.1\r\nHost: t\r\n")
        sent = 0
        try:
            while sent < 4 << 20:
                c.send(b"X-Fill: " + b"z" * 1000 + b"\r\n")
                sent += 1010
        except OSError:
            pass
        r = c.read_reply()
        expect(r is None or r.status == 431, "endless head: %r" % r)
    finally:
        c.close()


# ---- keep-alive, pipelining, HTTP/1.0
def case_pipelining(port):
    n = 300
    c = Conn(port)
    try:
        c.send(b"".join(get("/pico.css" if i % 2 else "/favicon.svg") for i in range(n)))
        for i in range(n):
            r = c.read_reply()
            expect(r is not None and r.status == 200, "pipelined reply %d: %r" % (i, r))
            want = b"{" if i % 2 else b"<svg"
            expect(want in r.body, "pipelined reply %d out of order" % i)
    finally:
        c.close()
    # Renders and pages mixed on one connection, each answered in order.
    bad = post_render({"markdown": "x", "style": "nope"})
    good = post_render(SMALL_DOC)
    got, _ = exchange(port, bad + get("/pico.css") + good + get("/favicon.svg"), replies=4)
    statuses = [r.status if r else None for r in got]
    expect(statuses == [422, 200, 200, 200], "mixed pipeline: %r" % statuses)
    expect(got[2].body.startswith(b"%PDF"), "the pipelined render is no PDF")


def case_http10(port):
    got, closed = exchange(port, b"GET /pico.css HTTP/1.0\r\n\r\n" + get("/favicon.svg"), replies=2,
                           want_close=True)
    expect(got[0] is not None and got[0].status == 200, "1.0: %r" % got[0])
    expect(got[1] is None and closed, "1.0 without keep-alive did not close")
    # A kept-alive HTTP/1.0 connection survives a page over 64 KiB (such a
    # page used to go out without a length, which ended the connection).
    got, closed = exchange(port, b"GET /pico.css HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                           + b"GET /favicon.svg HTTP/1.0\r\n\r\n", replies=2, want_close=True)
    expect(all(r is not None and r.status == 200 for r in got), "1.0 keep-alive: %r" % got)
    expect(got[0].headers.get("connection", "").lower() == "keep-alive", "no keep-alive answer")
    expect(closed, "1.0 did not close after its last request")
    got, closed = exchange(port, get("/pico.css") + get("/", "Connection: close\r\n") + get("/favicon.svg"),
                           replies=3, want_close=True)
    expect([r.status if r else None for r in got] == [200, 200, None] and closed, "close: %r" % got)
    # A render over HTTP/1.0, its body framed by its length.
    got, closed = exchange(port, post_render(SMALL_DOC, version="HTTP/1.0"), want_close=True)
    expect(got[0] is not None and got[0].status == 200 and got[0].body.startswith(b"%PDF"), "1.0 render")
    expect(closed, "1.0 render did not close")
    # HEAD on a kept-alive connection: no body, the next reply intact.
    c = Conn(port)
    try:
        c.send(b"HEAD / HTTP/1.1\r\nHost: t\r\n\r\n" + get("/pico.css"))
        r1 = c.read_reply(head_request=True)
        r2 = c.read_reply()
        expect(r1 is not None and r1.status == 200 and int(r1.headers.get("content-length", "0")) > 0,
               "HEAD: %r" % r1)
        expect(r2 is not None and r2.status == 200 and b"{" in r2.body, "after HEAD: %r" % r2)
    finally:
        c.close()


# ---- Expect: 100-continue
def case_expect_continue(port):
    body = form(SMALL_DOC)
    c = Conn(port)
    try:
        c.send(("POST /render HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: %d\r\nExpect: 100-continue\r\n\r\n" % len(body)).encode())
        r = c.read_reply()
        expect(r is not None and r.status == 100, "no 100 Continue: %r" % r)
        c.send(body)
        r = c.read_reply()
        expect(r is not None and r.status == 200 and r.body.startswith(b"%PDF"), "after 100: %r" % r)
    finally:
        c.close()
    # Too large a declared body: the final answer at once, no 100, and the
    # connection is not left waiting for the body.
    got, closed = exchange(port, b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Type: "
                           b"application/x-www-form-urlencoded\r\nContent-Length: 900000000\r\n"
                           b"Expect: 100-continue\r\n\r\n", want_close=True)
    expect(got[0] is not None and got[0].status in (413, 422), "oversized with Expect: %r" % got[0])
    expect(closed, "the connection stayed open for a body that was refused")
    # An expectation we do not know, and one on a request without a body.
    for extra in ("Expect: 100-continue\r\n", "Expect: tea\r\n"):
        got, _ = exchange(port, get("/pico.css", extra))
        expect(got[0] is not None and got[0].status in (200, 417), "%s: %r" % (extra.strip(), got[0]))


# ---- half-closed sockets
def case_half_closed(port):
    got, _ = exchange(port, get("/pico.css"), shut=True)
    expect(got[0] is not None and got[0].status == 200, "GET then half-close: %r" % got[0])
    got, closed = exchange(port, b"GET / HTTP/1.1\r\nHo", shut=True)
    expect(got[0] is None or got[0].status == 400, "part of a head then half-close: %r" % got[0])
    body = form(SMALL_DOC)
    got, closed = exchange(port, post_render(SMALL_DOC)[:-len(body) // 2], shut=True)
    expect(got[0] is None or got[0].status in (400, 422), "part of a body then half-close: %r" % got[0])
    # A render whose client closed its sending side: answered, or stopped
    # because nobody listens; either way the connection ends.
    got, closed = exchange(port, post_render(SMALL_DOC), shut=True)
    expect(got[0] is None or got[0].status == 200, "render then half-close: %r" % got[0])
    # Closed at once, with and without a request, many times.
    for i in range(200):
        c = Conn(port)
        if i % 2:
            c.send(post_render(SMALL_DOC)[:40])
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.close()


# ---- many renders at once
class HoldingProxy:
    """An HTTP proxy on loopback that takes the service's image downloads and
    answers none until released (then 404): a render that fetches through it
    holds the render lock for as long as the test wants."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind((HOST, 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.asked = threading.Event()
        self.released = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            conn.settimeout(HANG)
            head = b""
            try:
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                self.asked.set()
                self.released.wait(HANG)
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass

    def close(self):
        self.released.set()
        self.listener.close()


def case_concurrent_renders(binary, places=8):
    # One render holds the render lock (its image download waits at the
    # proxy) while 39 more arrive from the same address: alone, it may use
    # every place of the queue, the rest are refused, and the landing page
    # is answered meanwhile, not after the renders. Each waiting request
    # keeps a handler thread, so this holds for a queue with more places
    # than the framework has threads of its own too.
    proxy = HoldingProxy()
    server = Server(binary, {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE": "100000",
                             "QUENZA_WEB_MAX_RENDER_SECONDS": "%d" % (HANG * 2), "QUENZA_WEB_MAX_QUEUE": str(places),
                             "QUENZA_WEB_FETCH_IMAGES": "1", "http_proxy": "%s:%d" % (HOST, proxy.port),
                             "no_proxy": "", "NO_PROXY": ""})
    results = []
    arrived = threading.Condition()

    def one(markdown):
        try:
            got, _ = exchange(server.port, post_render({"markdown": markdown}))
            status = got[0].status if got[0] else None
        except OSError as e:
            status = "error: %s" % e
        with arrived:
            results.append(status)
            arrived.notify_all()

    threads = []
    try:
        expect(server.port, "the server did not start")
        held = threading.Thread(target=one, args=("# Held\n\n![chart](http://93.184.216.34/held.png)\n",))
        held.start()
        threads.append(held)
        expect(proxy.asked.wait(HANG), "the held render never started")
        for i in range(39):
            threads.append(threading.Thread(target=one, args=("# Doc %d\n\n" % i + "Text. " * 2000,)))
            threads[-1].start()
        # With the held render and the others it has places for in flight,
        # the address holds every place: each of the rest is refused as soon
        # as it arrives.
        refused = 39 - (places - 1)
        with arrived:
            expect(arrived.wait_for(lambda: results.count(429) >= refused, HANG),
                   "the queue never refused the renders beyond its limit: %r" % sorted(map(str, results)))
        expect(serves(server.port), "the landing page waited for the renders")
        expect(held.is_alive(), "the held render ended before the landing page was answered")
        proxy.released.set()
        for t in threads:
            t.join(HANG * 3)
        expect(len(results) == 40, "some renders never ended")
        expect(all(s in (200, 429, 503) for s in results), "statuses %r" % sorted(map(str, results)))
        expect(results.count(429) == refused, "the queue refused more than it had to: %r" % sorted(map(str, results)))
    finally:
        proxy.close()
        for t in threads:
            t.join(HANG)
        status = server.stop()
        expect(status == 0, "exit status %r" % status)


def case_queued_bodies_memory(port, server):
    # Many connections each sending the largest body the service takes: the
    # bodies do not all sit in memory at once.
    size = 2 * 1024 * 1024
    body = b"markdown=" + b"a" * (size - 9)
    head = ("POST /render HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % len(body)).encode()
    results = []
    lock = threading.Lock()

    def one():
        try:
            got, _ = exchange(port, head + body)
            status = got[0].status if got[0] else None
        except OSError as e:
            status = "error: %s" % e
        with lock:
            results.append(status)

    before = server.peak_memory_kb()
    count = 320
    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(HANG * 3)
    after = server.peak_memory_kb()
    expect(len(results) == count, "some uploads never ended")
    expect(all(s in (422, 429, 503) for s in results), "statuses %r" % sorted(map(str, results)))
    grown_mb = (after - before) / 1024
    print("    peak memory grew by %.0f MB for %d bodies of 2 MB" % (grown_mb, count))
    # What is read at once is bounded by the connections and handler
    # threads, not by the bodies sent.
    expect(grown_mb < count, "peak memory grew by %.0f MB" % grown_mb)


# ---- options at their limits
def case_option_limits(port):
    md512 = "word " * (512 * 1024 // 5) + "w" * (512 * 1024 % 5)
    astral = "\U0001d518" * 600
    cases = [
        ("markdown at the limit", {"markdown": md512}, (200, 503)),
        ("markdown over the limit", {"markdown": md512 + "x"}, (422,)),
        ("custom CSS at the limit", {"markdown": "x", "custom_css": "/*" + "a" * 65532 + "*/"}, (200,)),
        ("custom CSS over the limit", {"markdown": "x", "custom_css": "a" * 65537}, (422,)),
        ("long header and footer", {"markdown": "x", "header": astral, "footer": astral + "%p/%t"}, (200,)),
        ("header of separators", {"markdown": "x", "header": "|" * 5000, "footer": "%p" * 2000}, (200,)),
        ("tiny page", {"markdown": "# x\n\ntext", "page_size": "10x10mm", "margin": "0"}, (200, 422)),
        ("huge page", {"markdown": "x", "page_size": "5000x5000mm"}, (200,)),
        ("page over the limit", {"markdown": "x", "page_size": "5001x10mm"}, (422,)),
        ("zero page", {"markdown": "x", "page_size": "0x0"}, (422,)),
        ("overflowing page", {"markdown": "x", "page_size": "1e400x1e400mm"}, (422,)),
        ("NaN page", {"markdown": "x", "page_size": "nanxnan"}, (422,)),
        ("huge margin", {"markdown": "x", "margin": "1e308"}, (422,)),
        ("infinite margin", {"markdown": "x", "margin": "inf"}, (422,)),
        ("NaN margin", {"markdown": "x", "margin": "nan"}, (422,)),
        ("negative margin", {"markdown": "x", "margin": "-1"}, (422,)),
        ("many margins", {"markdown": "x", "margin": ",".join(["1"] * 5000)}, (422,)),
        ("margins that leave no room", {"markdown": "x", "margin": "104.9,105", "page_size": "a4"}, (422,)),
        ("pageless and all on", {"markdown": "# a\n\n" * 50, "pageless": "yes", "hyphenate": "on",
                                 "language": "es", "theme": "ocean", "code_theme": "monokai"}, (200, 422)),
        ("long theme", {"markdown": "x", "theme": "a" * 100000}, (422,)),
        ("theme path", {"markdown": "x", "theme": "../../../../etc/passwd"}, (422,)),
        ("code theme path", {"markdown": "x", "code_theme": "../../etc/passwd"}, (422,)),
        ("style with NUL", {"markdown": "x", "style": "book\x00"}, (422,)),
        ("invalid UTF-8", None, (200, 422)),
        ("many fields", None, (200, 422)),
    ]
    for name, fields, want in cases:
        if name == "invalid UTF-8":
            data = post_render(None, body=b"markdown=%ff%fe%c0%80%ed%a0%80&header=%ff&style=%ff")
        elif name == "many fields":
            data = post_render(None, body=b"markdown=x&" + b"&".join(b"f%d=v" % i for i in range(50000)))
        else:
            data = post_render(fields)
        got, _ = exchange(port, data)
        status = got[0].status if got[0] else None
        expect(status in want, "%s: status %r, wanted %r (%r)" % (name, status, want, got[0]))
        if status == 200:
            expect(got[0].body.startswith(b"%PDF"), "%s: not a PDF" % name)


# ---- large and nested documents (--all)
def documents():
    n = 512 * 1024
    return [
        ("nested quotes", "> " * (n // 2 - 2) + "x"),
        ("nested lists", "".join("  " * i + "- x\n" for i in range(700))),
        ("nested list markers", "- " * (n // 2 - 2) + "x"),
        ("open brackets", "[" * n),
        ("open emphasis", "*a" * (n // 2)),
        ("nested emphasis", "*" * (n // 2) + "a" + "*" * (n // 2 - 1)),
        ("headings", "# h\n" * (n // 4)),
        ("table", "|a|b|c|\n|-|-|-|\n" + "|x|y|z|\n" * (n // 8 - 4)),
        ("one long word", "a" * n),
        ("long line of words", "ab " * (n // 3)),
        ("nested braces in math", "$" + "{" * 40000 + "x" + "}" * 40000 + "$"),
        ("many math spans", "$x^2$ " * (n // 6)),
        ("display math", "$$\n" + "\\frac{a}{" * 2000 + "b" + "}" * 2000 + "\n$$\n"),
        ("nested html", "<div>" * (n // 5)),
        ("footnotes", "".join("x[^%d]\n\n[^%d]: y\n\n" % (i, i) for i in range(10000))),
        ("links", "[a](http://example.invalid/x) " * (n // 32)),
        ("images", "![a](/etc/passwd) " * 10000),
        ("code block", "```python\n" + "def f(): return [(((1)))]\n" * (n // 26) + "```\n"),
        ("emoji", ":smile: " * (n // 8)),
        ("entities", "&amp;&#x1F600;&bogus; " * (n // 24)),
    ]


def case_documents(port):
    for name, markdown in documents():
        started = time.monotonic()
        got, _ = exchange(port, post_render({"markdown": markdown}))
        status = got[0].status if got[0] else None
        print("    %-24s %s in %.1f s" % (name, status, time.monotonic() - started))
        expect(status in (200, 422, 503), "%s: status %r (%r)" % (name, status, got[0]))
        if status == 200:
            expect(got[0].body.startswith(b"%PDF"), "%s: not a PDF" % name)
        expect(serves(port), "%s: the server stopped answering" % name)


# ---- slow clients, run beside the others
def slow_head(port, results):
    c = Conn(port)
    try:
        c.send(b"POST /render HTTP/1.1\r\nHost: t\r\n")
        started = time.monotonic()
        try:
            while time.monotonic() - started < HANG * 2:
                c.send(b"X-Slow: a\r\n")
                time.sleep(1.0)
        except OSError:
            pass
        r = c.read_reply() if not c.eof else None
        results.append(("slow head", r is None or r.status in (400, 408, 431),
                        "dropped after %.0f s" % (time.monotonic() - started)))
    finally:
        c.close()


def slow_body(port, results):
    c = Conn(port)
    try:
        c.send(b"POST /render HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: 100000\r\n\r\nmarkdown=")
        started = time.monotonic()
        try:
            while time.monotonic() - started < HANG * 3:
                c.send(b"a")
                time.sleep(1.0)
        except OSError:
            pass
        r = c.read_reply() if not c.eof else None
        results.append(("slow body", r is None or r.status in (400, 408, 413, 422),
                        "dropped after %.0f s" % (time.monotonic() - started)))
    finally:
        c.close()


def server_side_open(server_port, client_port):
    """Whether the server still holds its socket of a loopback connection:
    listed in /proc/net/tcp with an owner (a socket the server has closed
    while the kernel still sends what it buffered has inode 0)."""
    want_local = "0100007F:%04X" % server_port
    want_remote = "0100007F:%04X" % client_port
    try:
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[1] == want_local and fields[2] == want_remote:
                    return fields[9] != "0"
    except OSError:
        return None
    return False


def slow_reader(port, results):
    # Asks for many pages in one go and takes their bytes one every two
    # seconds: the server lets go of the connection rather than holding it
    # for ever (what the kernel had buffered may still trickle out).
    c = Conn(port)
    try:
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.send(get("/pico.css") * 100)
        client_port = c.sock.getsockname()[1]
        started = time.monotonic()
        c.sock.settimeout(1.0)
        ended = False
        while time.monotonic() - started < HANG * 3:
            time.sleep(2.0)
            held = server_side_open(port, client_port)
            if held is None or not held:
                ended = True
                break
            try:
                if not c.sock.recv(1):
                    ended = True
                    break
            except socket.timeout:
                continue
            except OSError:
                ended = True
                break
        results.append(("slow reader", ended, "let go after %.0f s" % (time.monotonic() - started)))
    finally:
        c.close()


def server_send_queue(server_port, client_port):
    """The bytes the server has written to a loopback connection that its
    client has not taken (None when the server holds no such socket)."""
    want_local = "0100007F:%04X" % server_port
    want_remote = "0100007F:%04X" % client_port
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[1] == want_local and fields[2] == want_remote and fields[9] != "0":
                return int(fields[4].split(":")[0], 16)
    return None


def wait_until(condition, what):
    """Polls `condition` until it holds; fails after HANG (a hang)."""
    deadline = time.monotonic() + HANG
    while not condition():
        expect(time.monotonic() < deadline, "%s: not seen within %d s" % (what, HANG))
        time.sleep(0.01)


def case_stalled_readers(port):
    # Readers that never read the pages they asked for hold no handler
    # thread: with more of them than there are handler threads, the
    # landing page is answered while every one of them is still stalled
    # (a server that waited on them would answer it only once its write
    # timeout had dropped them).
    readers = []
    try:
        for _ in range(40):
            c = Conn(port)
            c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            c.sock.setblocking(False)
            try:
                c.sock.send(get("/pico.css") * 200)
            except BlockingIOError:
                pass
            readers.append(c)
        ports = [c.sock.getsockname()[1] for c in readers]

        def stalled():
            return all((server_send_queue(port, p) or 0) > 0 for p in ports)

        wait_until(stalled, "the server writing to every reader faster than it reads")
        expect(serves(port), "the landing page was not answered")
        expect(stalled(), "the landing page was answered only once the stalled readers were dropped")
    finally:
        for c in readers:
            c.close()


def case_out_of_descriptors(binary):
    # A server with few file descriptors, and more silent connections than
    # it can hold (from several addresses, each within its own share): a
    # newcomer is answered at once. (The accept loop used to spin on "too
    # many open files" while newcomers waited for a header timeout.)
    server = Server(binary, {}, nofile=128)
    silent = []
    try:
        expect(server.port, "the server did not start with 128 descriptors")
        for i in range(200):
            s = socket.socket()
            s.bind(("127.0.0.%d" % (2 + i // 50), 0))
            s.connect((HOST, server.port))
            silent.append(s)
        # The server has run out of descriptors once it gives up a quiet
        # connection to take the next one.
        readable, _, _ = select.select(silent, [], [], HANG)
        expect(readable, "the server never ran out of descriptors")
        started = time.monotonic()
        expect(serves(server.port), "a newcomer was not answered")
        waited = time.monotonic() - started
        print("    a newcomer beside 200 silent connections waited %.2f s" % waited)
        # Hang detection only: a stuck accept loop answers after a header
        # timeout (30 s) frees a descriptor.
        expect(waited < 15, "a newcomer waited %.0f s" % waited)
        expect(server.proc.poll() is None, "the server exited")
    finally:
        for s in silent:
            s.close()
        status = server.stop()
        expect(status == 0, "exit status %r" % status)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    binary = args[0]
    run_all = "--all" in args
    only = args[args.index("--only") + 1] if "--only" in args else None
    if not os.access(binary, os.X_OK):
        print("no quenza-web at %s" % binary)
        return 77
    server = Server(binary, {"QUENZA_WEB_MAX_RENDERS_PER_MINUTE": "100000", "QUENZA_WEB_MAX_RENDER_SECONDS": "20"})
    if not server.port:
        print("quenza-web did not start:\n%s" % server.err_log().decode(errors="replace"))
        server.stop()
        return 77
    port = server.port
    cases = [
        ("smuggling shapes", lambda: case_smuggling(port)),
        ("lone line feeds", lambda: case_bare_lf(port)),
        ("methods and targets", lambda: case_targets(port)),
        ("huge and many headers", lambda: case_headers(port)),
        ("pipelining", lambda: case_pipelining(port)),
        ("HTTP/1.0 and keep-alive", lambda: case_http10(port)),
        ("Expect: 100-continue", lambda: case_expect_continue(port)),
        ("half-closed sockets", lambda: case_half_closed(port)),
        ("options at their limits", lambda: case_option_limits(port)),
        ("many renders at once", lambda: case_concurrent_renders(binary)),
        # The framework's own threads: two a core, at least 16.
        ("a queue larger than the handler threads",
         lambda: case_concurrent_renders(binary, max(16, 2 * (os.cpu_count() or 1)) + 8)),
        ("memory of queued bodies", lambda: case_queued_bodies_memory(port, server)),
        ("stalled readers", lambda: case_stalled_readers(port)),
        ("out of file descriptors", lambda: case_out_of_descriptors(binary)),
    ]
    if run_all:
        cases.append(("large and nested documents", lambda: case_documents(port)))
    slow = [slow_head, slow_body, slow_reader] if run_all or only == "slow" else []
    if only:
        cases = [c for c in cases if only in c[0]]

    slow_results = []
    slow_threads = [threading.Thread(target=f, args=(port, slow_results)) for f in slow]
    for t in slow_threads:
        t.start()

    passed = failed = 0
    for name, run in cases:
        started = time.monotonic()
        try:
            run()
            expect(serves(port), "the server stopped answering afterwards")
            print("ok   %s (%.1f s)" % (name, time.monotonic() - started))
            passed += 1
        except Exception as e:  # noqa: BLE001 - every failure is reported
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
            failed += 1
        sys.stdout.flush()

    for t in slow_threads:
        t.join(HANG * 4)
    for name, ok, detail in slow_results:
        print("%s %s (%s)" % ("ok  " if ok else "FAIL", name, detail))
        passed += ok
        failed += not ok
    if len(slow_results) < len(slow_threads):
        print("FAIL a slow client never ended")
        failed += 1
    if slow and serves(port):
        passed += 1
        print("ok   serves after the slow clients")
    elif slow:
        failed += 1
        print("FAIL does not serve after the slow clients")

    crashed = server.proc.poll() is not None
    err = server.err_log()
    status = server.stop()
    if crashed:
        print("FAIL the server exited during the run (status %r)" % status)
        failed += 1
    elif status != 0:
        print("FAIL the server's exit status on SIGTERM was %r" % status)
        failed += 1
    for line in err.decode(errors="replace").splitlines():
        if "render failed" in line or "Unhandled" in line:
            print("  log: " + line[:200])
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
