#!/usr/bin/env python3
"""One slow client and eight light ones, against the real quenza-web on loopback.

The slow client (one address) sends only renders of a slow document (a long
table just under the 512 KB limit); eight light clients (an address each)
post a short document one render after another. Two cases:

- waiting (the default): the slow client keeps --slow-in-flight renders in
  flight, those the queue has places for;
- connections: the slow client holds 50 connections, each posting the slow
  document again as soon as it has its reply (after the Retry-After of a
  429): alone it fills the queue, and as the light clients come, its newest
  waiting renders give their places up to them; it has renders waiting all
  the time.

The script measures, in one run on one machine:

- one render of the slow document alone;
- the light clients' median latency alone (no slow client);
- their median latency beside the slow client;

and prints the ratio of the two medians and the bound the service promises
for it: twice the light median alone plus one render of the slow document
(the light renders wait for the slow render under way at most, not for all
the slow client has waiting). With --check it exits 1 when the loaded median
is past the bound.

Every address is on 127.0.0.0/8. The service runs with the default limits
except the queue (--max-queue, default 16: with the default 8, the eighth
light request beside seven others and the slow render under way finds no
place, since the slow client then holds only one, and a 429 measures
nothing) and, in the connections case, the rate limit (its 50 connections
would meet the limit of 30 renders a minute, not the queue).

Usage: fair_share.py path/to/quenza-web [--case waiting|connections]
       [--light-clients N] [--requests N] [--slow-in-flight N] [--max-queue N]
       [--check]
"""
import argparse
import http.client
import os
import re
import shutil
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

import service

SLOW_ADDRESS = "127.0.3.1"


def slow_document(limit_bytes):
    """A table of short words just under `limit_bytes`: tables cost the layout engine most per byte."""
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit".split()
    lines, size, seed = ["| a | b | c | d | e | f |", "|---|---|---|---|---|---|"], 0, 7
    while True:
        cells = []
        for _ in range(6):
            seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
            cells.append(words[(seed >> 16) % len(words)])
        line = "| " + " | ".join(cells) + " |"
        if size + len(line) + 1 > limit_bytes:
            break
        lines.append(line)
        size += len(line) + 1
    return "\n".join(lines) + "\n"


LIGHT_DOCUMENT = """# A short note

Some *text* with `code`, a [link](https://example.com) and a list:

- one
- two

```c
int main(void) { return 0; }
```
"""


def render(port, source, markdown, timeout=120, retry_after=None):
    """Status and seconds of one POST /render from `source`; the reply's
    Retry-After goes into the list `retry_after` when one is given."""
    body = urllib.parse.urlencode({"markdown": markdown})
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        conn.request("POST", "/render", body, {"Content-Type": "application/x-www-form-urlencoded"})
        reply = conn.getresponse()
        reply.read()
        status = reply.status
        if retry_after is not None and reply.getheader("Retry-After"):
            retry_after.append(int(reply.getheader("Retry-After")))
    except (OSError, http.client.HTTPException, ValueError):
        status = -1
    finally:
        conn.close()
    return status, time.monotonic() - start


def light_clients(port, count, requests, first_address):
    """Latencies of `count` clients posting `requests` light renders each, one after another."""
    latencies, statuses, lock = [], {}, threading.Lock()

    def client(i):
        source = "127.0.%d.%d" % (first_address, i + 10)
        for _ in range(requests):
            status, seconds = render(port, source, LIGHT_DOCUMENT)
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
                if status == 200:
                    latencies.append(seconds)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return latencies, statuses


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--case", choices=("waiting", "connections"), default="waiting")
    ap.add_argument("--light-clients", type=int, default=8)
    ap.add_argument("--requests", type=int, default=6, help="light renders per client and phase")
    ap.add_argument("--slow-in-flight", type=int, default=3)
    ap.add_argument("--max-queue", type=int, default=16)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    args.light_clients = max(1, min(args.light_clients, 64))
    # Within the rate limit of 30 renders a minute per address.
    args.requests = max(1, min(args.requests, 25))
    args.slow_in_flight = max(1, min(args.slow_in_flight, 8))
    args.max_queue = max(1, args.max_queue)
    connections = args.case == "connections"
    slow_threads_wanted = 50 if connections else args.slow_in_flight
    # Alone, the slow address may take every place of the queue (the
    # service's rule), and so have that many renders in flight.
    slow_in_flight = min(slow_threads_wanted, args.max_queue)
    print("case: %s (the slow client with %d connections, %d renders in flight; queue %d)" %
          (args.case, slow_threads_wanted, slow_in_flight, args.max_queue))

    work = tempfile.mkdtemp(prefix="quenza-fair-")
    os.mkdir(os.path.join(work, "tmp"))
    env = dict(os.environ, TMPDIR=os.path.join(work, "tmp"), QUENZA_WEB_MAX_QUEUE=str(args.max_queue),
               FENNICK_ENV="development")
    for name in ("QUENZA_WEB_MAX_RENDERS_PER_MINUTE", "QUENZA_WEB_MAX_RENDER_SECONDS", "QUENZA_WEB_MAX_MARKDOWN_KB",
                 "QUENZA_WEB_TRUSTED_PROXIES"):
        env.pop(name, None)
    if connections:
        env["QUENZA_WEB_MAX_RENDERS_PER_MINUTE"] = "100000"
    log = os.path.join(work, "out.log")
    server, out, port = service.start(args.binary, env, log)
    stop = threading.Event()
    slow_threads = []
    try:
        if port is None:
            print("quenza-web did not start")
            return 1
        slow = slow_document(512 * 1024 - 1024)

        status, slow_seconds = render(port, "127.0.3.2", slow)
        print("one render of the slow document (%d KB) alone: %.2f s (status %d)" %
              (len(slow) // 1024, slow_seconds, status))
        if status != 200:
            return 1

        alone, alone_statuses = light_clients(port, args.light_clients, args.requests, 1)
        p50_alone = statistics.median(alone)
        print("light p50 alone: %.3f s over %d renders %s" % (p50_alone, len(alone), alone_statuses))

        slow_statuses, slow_lock = {}, threading.Lock()

        def slow_client():
            while not stop.is_set():
                retry_after = []
                status, _ = render(port, SLOW_ADDRESS, slow, retry_after=retry_after)
                with slow_lock:
                    slow_statuses[status] = slow_statuses.get(status, 0) + 1
                if status == 429 and retry_after:
                    stop.wait(retry_after[0])

        for _ in range(slow_threads_wanted):
            t = threading.Thread(target=slow_client, daemon=True)
            t.start()
            slow_threads.append(t)
        # The slow client renders, and has the rest of its renders waiting
        # (a build without that log line gets ten seconds for it).
        if slow_in_flight > 1 and not service.wait_for(
                log, r"a render for %s waits its turn \(%d ahead\)" % (re.escape(SLOW_ADDRESS), slow_in_flight - 2),
                10):
            print("(no log line of the slow client's renders waiting: going on)")
        loaded, loaded_statuses = light_clients(port, args.light_clients, args.requests, 2)
        stop.set()
        if not loaded:
            print("no light render succeeded beside the slow client: %s" % loaded_statuses)
            return 1
        p50_loaded = statistics.median(loaded)
        print("light p50 beside the slow client: %.3f s over %d renders %s (max %.3f s)" %
              (p50_loaded, len(loaded), loaded_statuses, max(loaded)))
        with slow_lock:
            print("slow client's renders meanwhile: %s" % slow_statuses)
        bound = 2 * p50_alone + slow_seconds
        ratio = p50_loaded / p50_alone
        print("ratio (light p50 under load / alone): %.1f" % ratio)
        print("bound (2x + one slow render): %.2f s, a ratio of %.1f" % (bound, bound / p50_alone))
        within = p50_loaded <= bound
        print("within the bound: %s" % ("yes" if within else "no"))
        return 1 if args.check and not within else 0
    finally:
        stop.set()
        service.stop(server, out)
        for t in slow_threads:
            t.join(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
