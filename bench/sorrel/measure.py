"""Running programs for the benchmark scripts: CPU time (user + system) and
peak memory (max RSS) of one run, the best of several runs, and the md4c
reference driver.

Programs are started through run-stats (run_stats.c), a small process of
its own: started from this interpreter, every child's peak memory would
count the interpreter's too. A run that takes longer than its time limit is
stopped and reported as such, so that a program gone superlinear cannot
hold the whole benchmark.
"""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


class Run:
    def __init__(self, seconds, peak_mib, ok, timed_out, wall=0.0):
        self.seconds = seconds      # CPU time, user + system
        self.wall = wall            # elapsed time, start to exit
        self.peak_mib = peak_mib    # largest resident set
        self.ok = ok                # exit status 0 and not stopped
        self.timed_out = timed_out  # stopped at the time limit


def _built(out_dir, name, source, libraries=()):
    """The program NAME compiled from SOURCE (next to this file) into
    OUT_DIR, built again when older than its source."""
    source = os.path.join(HERE, source)
    program = os.path.join(out_dir, name)
    if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
        os.makedirs(out_dir, exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", program, source, *libraries], check=True)
    return program


def installed(bin_dir, name, out_dir):
    """A copy of the built program NAME in OUT_DIR/installed, made afresh,
    to run as an installed program runs: a static program the linker has
    just written starts about a tenth slower, on this kernel, than the same
    file once copied or read back from disk (as the peers' packages were),
    though it takes as many page faults."""
    folder = os.path.join(out_dir, "installed")
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, name)
    shutil.copy2(os.path.join(bin_dir, name), copy + ".new")
    os.replace(copy + ".new", copy)
    return copy


def md4c_driver(out_dir):
    """The md4c driver (standard input to HTML with md4c in CommonMark mode).
    Needs libmd4c-html (scripts/install-deps)."""
    return _built(out_dir, "md4c-driver", "md4c_driver.c", ("-lmd4c-html", "-lmd4c"))


class Runner:
    """Runs programs with ENV as their environment (None: this one's), each
    with its address space limited to MEMORY_MIB (0: no limit)."""

    def __init__(self, out_dir, env=None, memory_mib=0):
        self.run_stats = _built(out_dir, "run-stats", "run_stats.c")
        self.env = env
        self.memory_mib = memory_mib

    def run(self, cmd, stdin_path=None, timeout=0):
        """One run of CMD (a list), with its input from STDIN_PATH (or none)
        and its output thrown away; TIMEOUT in whole seconds, 0 for none."""
        line = subprocess.run([self.run_stats, str(int(timeout)), str(int(self.memory_mib)), stdin_path or "-", *cmd],
                              env=self.env, stdout=subprocess.PIPE, check=True, text=True).stdout.split()
        seconds, peak_kib, status, timed_out = float(line[0]), int(line[1]), int(line[2]), line[3] == "1"
        return Run(seconds, peak_kib / 1024.0, status == 0 and not timed_out, timed_out, float(line[4]))

    def best_of(self, cmd, runs, stdin_path=None, timeout=0):
        """The best CPU and wall times and the largest peak memory of RUNS
        runs; after a run that failed or ran out of time no more are made."""
        best = None
        for _ in range(runs):
            r = self.run(cmd, stdin_path, timeout)
            if best is None:
                best = r
            else:
                best = Run(min(best.seconds, r.seconds), max(best.peak_mib, r.peak_mib), best.ok and r.ok,
                           best.timed_out or r.timed_out, min(best.wall, r.wall))
            if not r.ok:
                break
        return best


def ratio(ours, peer):
    return ours / max(peer, 1e-3)
