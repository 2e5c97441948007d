"""A quenza-web of the benchmarks here: started on a free loopback port with
its log in a file, and stopped as a service manager would."""
import re
import signal
import subprocess
import time


def wait_for(path, pattern, seconds):
    """The first match of `pattern` in the file, waiting at most `seconds`."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        with open(path) as f:
            m = re.search(pattern, f.read())
        if m:
            return m
        time.sleep(0.05)
    return None


def start(binary, env, log_path, seconds=30):
    """(process, log file, port); the port is None when it did not start."""
    out = open(log_path, "w")
    server = subprocess.Popen([binary, "--port", "0", "--bind", "127.0.0.1"], env=env, stdout=out,
                              stderr=subprocess.DEVNULL)
    m = wait_for(log_path, r"ready to lead at http://127\.0\.0\.1:(\d+)", seconds)
    return server, out, int(m.group(1)) if m else None


def stop(server, out, seconds=30):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()
    out.close()
