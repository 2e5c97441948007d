#!/usr/bin/env python3
"""tavrin under a pseudo-terminal: colour detection, the background query
(answered, answered late, unanswered, answered with bytes that are not
UTF-8), the width of the terminal, and the pager (used, not needed, unable to
start)."""
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import fcntl
import time

TAVRIN = sys.argv[1]
FAILURES = []

QUERY_BG = b"\x1b]11;?\x1b\\"
QUERY_FG = b"\x1b]10;?\x1b\\"
QUERY_DA = b"\x1b[c"
ANSWER_DA = b"\x1b[?62;22c"
DROP = ("NO_COLOR", "PAGER", "COLORFGBG", "TERM_PROGRAM", "COLORTERM", "COLUMNS", "LINES",
        "WT_SESSION", "ANSICON", "TAVRIN_WIDTH")


def run(args, env_extra, rows=24, cols=80, answers=None, timeout=15):
    """Runs tavrin on a terminal of the given size; returns (status, output).
    `answers` maps what tavrin writes to the terminal's reply, or to (reply,
    delay in seconds) for a terminal on a slow link; replies go out in
    order."""
    answers = dict(answers or {})
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            env = {k: v for k, v in os.environ.items() if k not in DROP}
            env.update(env_extra)
            os.execve(TAVRIN, [TAVRIN] + args, env)
        finally:
            os._exit(127)
    out = b""
    due = []  # (time, reply), in the order the queries came
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        for query in list(answers):
            if query in out:
                reply = answers.pop(query)
                reply, delay = reply if isinstance(reply, tuple) else (reply, 0)
                due.append((max([time.time() + delay] + [t for t, _ in due]), reply))
        while due and due[0][0] <= time.time():
            os.write(fd, due.pop(0)[1])
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), out


def check(name, condition, detail=b""):
    if not condition:
        FAILURES.append(name)
        print("FAIL:", name, repr(detail)[:400])
    else:
        print("ok:", name)


def main():
    work = tempfile.mkdtemp(prefix="tavrin-pty-")
    doc = os.path.join(work, "doc.md")
    with open(doc, "w") as f:
        f.write("# Title\n\n```python\nx = 1\n```\n\n```c\nint y;\n```\n\n"
                + "word " * 40 + "\n")
    dark = b"\x1b[36;1;4mTitle"
    light = b"\x1b[34;1;4mTitle"

    status, out = run([doc], {"TERM": "xterm-256color", "COLORFGBG": "15;0"})
    check("colour on a colour terminal", status == 0 and dark in out, out)
    check("no query when COLORFGBG says dark", QUERY_BG not in out, out)

    status, out = run([doc], {"TERM": "xterm-256color", "NO_COLOR": "1"})
    check("NO_COLOR: no escape at all", status == 0 and b"\x1b" not in out, out)

    status, out = run([doc], {"TERM": "dumb"})
    check("dumb terminal: no colour", status == 0 and b"\x1b" not in out, out)

    white = b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\"
    black = b"\x1b]10;rgb:0000/0000/0000\x1b\\"
    answers = {QUERY_BG: white, QUERY_FG: black, QUERY_DA: ANSWER_DA}
    status, out = run([doc], {"TERM": "xterm-256color"}, answers=answers)
    check("light background answered", status == 0 and light in out, out)
    check("background asked once per run", out.count(QUERY_BG) == 1 and out.count(QUERY_FG) == 1, out)

    # A terminal at the end of a slow link answers after 400 ms: the replies
    # are still read, and none is left on the screen.
    answers = {QUERY_BG: (white, 0.4), QUERY_FG: (black, 0.4), QUERY_DA: (ANSWER_DA, 0.4)}
    status, out = run([doc], {"TERM": "xterm-256color"}, answers=answers)
    check("late reply: light background", status == 0 and light in out, out)
    check("late reply: nothing echoed", b"rgb:" not in out and b"62;22" not in out, out)

    answers = {QUERY_BG: b"\x1b]11;rgb:ffff/ffff/ffff\xff\xfe\x1b\\", QUERY_FG: black, QUERY_DA: ANSWER_DA}
    status, out = run([doc], {"TERM": "xterm-256color"}, answers=answers)
    check("reply that is not UTF-8 counts as no answer", status == 0 and dark in out, out)

    # A terminal that knows no colour query answers only the last one.
    status, out = run([doc], {"TERM": "xterm-256color"}, answers={QUERY_DA: ANSWER_DA})
    check("colour queries unanswered: dark", status == 0 and dark in out, out)

    # Nor even that: tavrin gives up after a while and goes on.
    status, out = run([doc], {"TERM": "xterm-256color"})
    check("nothing answered: dark", status == 0 and dark in out, out)

    status, out = run([doc, "--no-pager"], {"TERM": "xterm-256color", "COLORFGBG": "15;0"}, cols=30)
    lines = [l for l in out.replace(b"\r", b"").split(b"\n") if b"word" in l]
    check("wraps to the terminal's width",
          status == 0 and len(lines) > 3 and all(len(l) <= 30 for l in lines), out)

    paged = os.path.join(work, "paged.txt")
    long_doc = os.path.join(work, "long.md")
    with open(long_doc, "w") as f:
        f.write("\n\n".join("paragraph %d" % i for i in range(10)) + "\n")
    env = {"TERM": "dumb", "PAGER": "cat > '%s'" % paged}
    status, out = run([long_doc], env, rows=5)
    with open(paged, "rb") as f:
        got = f.read()
    check("pager gets the text", status == 0 and b"paragraph 9" in got and b"paragraph 9" not in out, got)

    os.remove(paged)
    status, out = run([long_doc, "--no-pager"], env, rows=5)
    check("--no-pager writes directly", status == 0 and b"paragraph 9" in out and not os.path.exists(paged), out)

    short_doc = os.path.join(work, "short.md")
    with open(short_doc, "w") as f:
        f.write("a\n\nb\n\nc\n")  # five lines: a, blank, b, blank, c
    status, out = run([short_doc], env, rows=5)
    check("exactly as many lines as rows: no pager", b"c" in out and not os.path.exists(paged), out)

    script = os.path.join(work, "mypager")
    with open(script, "w") as f:
        f.write("#!/bin/sh\necho \"args:$#\" > '%s.args'\ncat > '%s'\n" % (paged, paged))
    os.chmod(script, 0o755)
    status, out = run([long_doc], {"TERM": "dumb", "PAGER": script}, rows=5)
    with open(paged + ".args") as f:
        args = f.read()
    check("a one-word pager gets no extra arguments", status == 0 and args.strip() == "args:0", args)

    status, out = run([long_doc], {"TERM": "dumb", "PAGER": "/nonexistent/pager"}, rows=5)
    check("pager that cannot start falls back to the terminal", status == 0 and b"paragraph 9" in out, out)

    status, out = run([long_doc], {"TERM": "dumb", "PAGER": "false"}, rows=5)
    check("a pager that fails falls back to the terminal", status == 0 and b"paragraph 9" in out, out)

    # A pager that quits after a little of a long text: tavrin stops quietly,
    # with status 0, and shows nothing of the rest itself.
    huge_doc = os.path.join(work, "huge.md")
    with open(huge_doc, "w") as f:
        f.write("\n\n".join("paragraph %d" % i for i in range(200000)) + "\n")
    status, out = run([huge_doc], {"TERM": "dumb", "PAGER": "head -c 100 > '%s'" % paged}, rows=5)
    with open(paged, "rb") as f:
        got = f.read()
    check("a pager that quits early ends tavrin quietly",
          status == 0 and got.lstrip().startswith(b"paragraph 0") and b"tavrin" not in out and b"paragraph" not in out,
          (status, got, out))

    # An interrupt typed while the pager shows the text is the pager's:
    # tavrin goes on feeding it and ends normally when it is done, instead
    # of leaving it reading the terminal beside the shell.
    pager = ("trap '' INT; head -c 10 >/dev/null; printf PAGER-READY; sleep 1; cat > '%s'" % paged)
    status, out = run([long_doc], {"TERM": "dumb", "PAGER": pager}, rows=5, answers={b"PAGER-READY": b"\x03"})
    with open(paged, "rb") as f:
        got = f.read()
    check("an interrupt while paging is the pager's", status == 0 and b"paragraph 9" in got, (status, got, out))

    # less shows colours only with -R: a LESS the user did not set becomes R.
    env_pager = "sh -c 'printf \"[%%s]\" \"${LESS-unset}\" > \"%s\"; cat > /dev/null'" % paged
    for less, expected in ((None, b"[R]"), ("", b"[]"), ("-X", b"[-X]")):
        env = {"TERM": "dumb", "PAGER": env_pager}
        if less is not None:
            env["LESS"] = less
        saved = os.environ.pop("LESS", None)
        status, out = run([long_doc], env, rows=5)
        if saved is not None:
            os.environ["LESS"] = saved
        with open(paged, "rb") as f:
            got = f.read()
        check("pager environment LESS=%r" % less, status == 0 and got == expected, got)

    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
