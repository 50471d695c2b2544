#!/usr/bin/env python3
"""Start-up time and idle memory of orvanta-ui next to a minimal WebKitGTK window.

For each program, several runs: the time from process start to the main
window's first rendered frame (the page loaded and drawn), and, once idle, the
proportional set size (PSS) of the process and all its web processes. Prints
the medians and the ratios (targets: start-up within 1.5x, memory within
1.3x of the minimal window).

Run under an X display and a session bus, on a release build:
  cmake --preset release && cmake --build --preset release
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
      python3 bench/shell/startup.py build/release
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "4"))


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(argv, env):
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    frame = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith("first-frame "):
            frame = int(line.split()[1])
            break
    if frame is None:
        proc.kill()
        raise SystemExit(f"no first frame from {argv[0]}")
    time.sleep(IDLE_SECONDS)
    pids = descendants(proc.pid)
    memory = sum(pss_kib(p) for p in pids)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return (frame - start) / 1e6, memory / 1024.0, len(pids)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    app = os.path.join(build, "tests/shell/orvanta-ui-harness")
    minimal = os.path.join(build, "bench/shell/minimal-webview")
    for p in (app, minimal):
        if not os.access(p, os.X_OK):
            raise SystemExit(f"missing {p}: build the release preset first")
    results = {}
    for name, argv in (("minimal WebKitGTK window", [minimal]), ("orvanta-ui", [app])):
        times, mems, procs = [], [], 0
        for _ in range(RUNS):
            home = tempfile.mkdtemp(prefix="orvanta-bench-")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
                       XDG_CONFIG_HOME=f"{home}/config", ORVANTA_HARNESS_REPORT_FRAME="1")
            try:
                t, m, procs = measure(argv, env)
            finally:
                shutil.rmtree(home, ignore_errors=True)
            times.append(t)
            mems.append(m)
        results[name] = (statistics.median(times), statistics.median(mems), procs)
        print(f"{name:28s} first frame {results[name][0]:8.1f} ms   idle PSS {results[name][1]:7.1f} MiB"
              f"   ({procs} processes, median of {RUNS})")
    base_t, base_m, _ = results["minimal WebKitGTK window"]
    app_t, app_m, _ = results["orvanta-ui"]
    print(f"start-up ratio {app_t / base_t:.2f} (target <= 1.5)")
    print(f"memory ratio   {app_m / base_m:.2f} (target <= 1.3)")


if __name__ == "__main__":
    main()
