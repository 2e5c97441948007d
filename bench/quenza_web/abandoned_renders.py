#!/usr/bin/env python3
"""Clients that abandon their renders, against the real quenza-web on loopback.

32 clients (by default) each post a 100 KB document to POST /render and
hang up 0.3 s later, again and again, for a bounded time (20 s). Meanwhile a
probe loads the landing page one request after another. The script prints:

- the landing page's median latency before the load (idle) and during it,
  and their ratio;
- the CPU seconds the service spent during the load: the service process
  alone, and with its render processes (spawner and workers);
- how many renders were abandoned (requests logged as "client gone").

With --max-ratio R it exits 1 when the loaded median exceeds R times the
idle one (a ratio in one run, so that a busy machine moves both alike).

Usage: abandoned_renders.py path/to/quenza-web [--clients N] [--seconds S]
       [--hang-up S] [--document FILE] [--max-ratio R]
"""
import argparse
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

import service

CLK_TCK = os.sysconf("SC_CLK_TCK")
# Between two probes of the landing page: its own cost stays small beside
# the load's, and alike in every run.
PROBE_PAUSE = 0.02


def document(size):
    """A Markdown document of about `size` bytes: headings, paragraphs, lists, a table and code."""
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    parts, n, seed = [], 0, 7
    while n < size:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        kind = seed % 5
        w = [words[(seed >> (i % 16)) % len(words)] for i in range(60)]
        if kind == 0:
            block = "## " + " ".join(w[:5]).title() + "\n"
        elif kind == 1:
            block = "\n".join("- " + " ".join(w[i:i + 8]) for i in range(0, 40, 8)) + "\n"
        elif kind == 2:
            block = "| a | b | c |\n|---|---|---|\n" + "".join(
                "| %s | %s | %s |\n" % (w[i], w[i + 1], w[i + 2]) for i in range(0, 30, 3))
        elif kind == 3:
            block = "```c\n" + "".join("int %s_%d = %d;\n" % (w[i], i, i) for i in range(12)) + "```\n"
        else:
            block = " ".join(w) + " *" + w[3] + "* `" + w[4] + "`.\n"
        parts.append(block)
        n += len(block) + 1
    return "\n".join(parts)


def cpu_seconds(pid):
    """utime + stime (+ reaped children's) of one process, in seconds; 0 when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0, 0.0
    own = (int(fields[11]) + int(fields[12])) / CLK_TCK
    reaped = (int(fields[13]) + int(fields[14])) / CLK_TCK
    return own, reaped


def descendants(pid):
    """Every live process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def cpu_snapshot(pid):
    own, reaped = cpu_seconds(pid)
    tree = own + reaped
    for d in descendants(pid):
        a, b = cpu_seconds(d)
        tree += a + b
    return own, tree


def get_landing(port):
    """Seconds for one GET / on a fresh connection."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        while s.recv(65536):
            pass
    return time.monotonic() - start


def abandon_loop(port, body, hang_up, until, counter):
    head = ("POST /render HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
    while time.monotonic() < until:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(head + body)
                s.settimeout(hang_up)
                try:
                    while s.recv(65536):  # a quick refusal (429) ends early
                        pass
                except socket.timeout:
                    pass
            counter[0] += 1
        except OSError:
            time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--clients", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--hang-up", type=float, default=0.3)
    ap.add_argument("--document-kb", type=int, default=100)
    ap.add_argument("--document", help="post the first --document-kb of this Markdown file instead")
    ap.add_argument("--max-ratio", type=float, default=None)
    args = ap.parse_args()
    args.clients = max(1, min(args.clients, 256))
    args.seconds = max(1.0, min(args.seconds, 120.0))

    work = tempfile.mkdtemp(prefix="quenza-abandon-")
    os.mkdir(os.path.join(work, "tmp"))
    env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"), QUENZA_WEB_MAX_RENDERS_PER_MINUTE="1000000")
    server, out, port = service.start(args.binary, env, os.path.join(work, "out.log"))
    try:
        if port is None:
            print("quenza-web did not start")
            return 1

        if args.document:
            with open(args.document, encoding="utf-8", errors="replace") as f:
                text = f.read(args.document_kb * 1024)
        else:
            text = document(args.document_kb * 1024)
        body = urllib.parse.urlencode({"markdown": text}).encode()
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(("POST /render HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body)).encode() + body)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        print("one render of the %d KB document: %.2f s (%s)" %
              (args.document_kb, time.monotonic() - start, reply.split(b"\r\n", 1)[0].decode()))

        idle = []
        for _ in range(200):
            idle.append(get_landing(port))
            time.sleep(PROBE_PAUSE)

        until = time.monotonic() + args.seconds
        counters = [[0] for _ in range(args.clients)]
        own0, tree0 = cpu_snapshot(server.pid)
        t0 = time.monotonic()
        clients = [threading.Thread(target=abandon_loop, args=(port, body, args.hang_up, until, counters[i]))
                   for i in range(args.clients)]
        for c in clients:
            c.start()
        loaded = []
        time.sleep(min(1.0, args.seconds / 4))  # the load under way
        while time.monotonic() < until:
            loaded.append(get_landing(port))
            time.sleep(PROBE_PAUSE)
        for c in clients:
            c.join()
        elapsed = time.monotonic() - t0
        own1, tree1 = cpu_snapshot(server.pid)
        with open(out.name) as f:
            log = f.read()
        gone = log.count("(client gone)")

        idle_median = statistics.median(idle) * 1000
        loaded_median = statistics.median(loaded) * 1000
        ratio = loaded_median / idle_median
        print("landing page: idle median %.2f ms, loaded median %.2f ms (%d probes), ratio %.1f" %
              (idle_median, loaded_median, len(loaded), ratio))
        print("CPU over %.1f s of load: service %.1f s, with its render processes %.1f s" %
              (elapsed, own1 - own0, tree1 - tree0))
        print("posts sent %d, renders abandoned (client gone) %d" % (sum(c[0] for c in counters), gone))
        if args.max_ratio is not None and ratio > args.max_ratio:
            print("FAIL: the loaded median is %.1f times the idle one (limit %.1f)" % (ratio, args.max_ratio))
            return 1
        return 0
    finally:
        service.stop(server, out, 20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
