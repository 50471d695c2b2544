#!/usr/bin/env python3
"""Start-up time and memory of orvanta-ui next to a minimal WebKitGTK window.

Each run starts one program with a fresh home folder and a session bus of its
own, and measures:

- start-up: for the minimal window, the time from process start to its first
  frame (page loaded and drawn); for orvanta-ui, the time from process start
  to the Status screen's own "rendered" mark (the performance mark
  `orvanta:status-rendered`, read through the test harness's control
  interface), with the main window's first frame beside it;
- memory: the proportional set size (PSS) of the process and all its helper
  processes (web and network processes) once idle; for orvanta-ui after the
  tray popover and the quick-access window have each been opened once (a
  click on the tray item, then the `quick_access_toggle` command) and have
  drawn their pages.

Runs of the two programs alternate. Prints the medians of several runs, the
ratios of the medians and the medians of the ratios within each pair of runs
(targets: Status rendered within 1.5x of the first frame, memory within 1.3x),
and the resident set size (RSS) beside PSS. The machine's load moves the
start-up figures a lot: compare runs made under the same conditions.

Run under an X display, on a release build:
  cmake --preset release && cmake --build --preset release
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/shell/startup.py build/release

RUNS (default 7) and IDLE_SECONDS (default 4) change the number of runs and the
idle time before memory is read.
"""
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "7"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "4"))
STATUS_MARK = "orvanta:status-rendered"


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


def rollup_kib(pid, field):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Session:
    """A fresh home folder and a private session bus for one run."""

    def __enter__(self):
        self.home = tempfile.mkdtemp(prefix="orvanta-bench-")
        for d in (".zelk", "data", "cache", "config"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        # Onboarding done: the main window opens on the Status screen.
        with open(os.path.join(self.home, ".zelk", "install.json"), "w") as f:
            f.write("{}")
        self.bus = subprocess.Popen(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = self.bus.stdout.readline().strip()
        h = self.home
        self.env = dict(os.environ, HOME=h, XDG_DATA_HOME=f"{h}/data", XDG_CACHE_HOME=f"{h}/cache",
                        XDG_CONFIG_HOME=f"{h}/config", DBUS_SESSION_BUS_ADDRESS=address,
                        ZELK_SOCKET=f"{h}/no-daemon.sock", ORVANTA_HARNESS_REPORT_FRAME="1",
                        MESA_SHADER_CACHE_DISABLE="true", ASAN_OPTIONS="detect_leaks=0")
        self.env.pop("ORVANTA_BACKGROUND", None)
        return self

    def __exit__(self, *exc):
        self.bus.terminate()
        self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def gdbus(self, *args):
        r = subprocess.run(["gdbus", "call", "--session", *args], env=self.env, capture_output=True, text=True,
                           timeout=15)
        return r.stdout.strip() if r.returncode == 0 else None

    def eval(self, label, body):
        """Runs `body` as an async function in a window's page; its JSON result, or None."""
        out = self.gdbus("--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
                         "--method", "com.orvanta.ui.TestControl.Eval", label, body)
        m = re.match(r"^\('(.*)',\)$", out or "", re.S)
        return m.group(1) if m else None

    def eval_until(self, label, body, done, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            v = self.eval(label, body)
            if v is not None and done(v):
                return v
            time.sleep(0.05)
        raise SystemExit(f"window {label}: no answer to {body!r}")


def wait_for_line(proc, prefix, limit=60):
    """The number after `prefix` on the first line of the program's output that
    starts with it, or None if none came within `limit` seconds (a window that
    never draws prints nothing: the wait must not block on the pipe)."""
    end = time.monotonic() + limit
    pending = ""
    fd = proc.stdout.fileno()
    while (left := end - time.monotonic()) > 0:
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 4096).decode(errors="replace")
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split("\n")
        for line in lines:
            if line.startswith(prefix):
                return int(line.split()[1])
    return None


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def idle_memory(proc):
    """PSS and RSS (MiB) of the process and its helpers, and their number.

    PSS shares a library's pages among every process on the machine that maps
    it, so other WebKit programs running meanwhile lower it; RSS does not
    depend on them and is printed beside it."""
    time.sleep(IDLE_SECONDS)
    pids = descendants(proc.pid)
    return {"mem": sum(rollup_kib(p, "Pss") for p in pids) / 1024.0,
            "rss": sum(rollup_kib(p, "Rss") for p in pids) / 1024.0, "procs": len(pids)}


def run_minimal(path):
    with Session() as s:
        start = time.monotonic_ns()
        proc = subprocess.Popen([path], env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            frame = wait_for_line(proc, "first-frame ")
            if frame is None:
                raise SystemExit(f"no first frame from {path}")
            memory = idle_memory(proc)
        finally:
            stop(proc)
    return {"frame": (frame - start) / 1e6, **memory}


# The page has rendered, and drawn a frame if its window is shown. A window
# that hides itself (the popover and quick access hide when they lose the
# focus) draws no frame: the wait for one ends when the page is hidden.
PAGE_DRAWN = ("await new Promise((r) => { if (document.hidden) return r();"
              " document.addEventListener('visibilitychange', r, { once: true });"
              " requestAnimationFrame(() => requestAnimationFrame(r)); });"
              "return document.readyState === 'complete' && document.getElementById('root')"
              "?.childElementCount > 0;")


def run_app(path):
    with Session() as s:
        start_wall = time.time_ns()
        start = time.monotonic_ns()
        proc = subprocess.Popen([path], env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            frame = wait_for_line(proc, "first-frame ")
            if frame is None:
                raise SystemExit(f"no first frame from {path}")
            # The mark's own time on the page's clock (milliseconds since the
            # epoch), so the polling interval does not count.
            mark = s.eval_until("main", f"const e = performance.getEntriesByName('{STATUS_MARK}')[0];"
                                        "return e ? performance.timeOrigin + e.startTime : null;",
                                lambda v: v != "null")
            status = float(mark) - start_wall / 1e6
            # The popover from a click on the tray item, then quick access.
            item = f"org.kde.StatusNotifierItem-{proc.pid}-1"
            if s.gdbus("--dest", item, "--object-path", "/StatusNotifierItem",
                       "--method", "org.kde.StatusNotifierItem.Activate", "700", "0") is None:
                raise SystemExit("the tray item did not answer")
            s.eval_until("popover", PAGE_DRAWN, lambda v: v == "true")
            s.eval("main", "return await window.__orvanta.invoke('quick_access_toggle', {});")
            s.eval_until("quick-access", PAGE_DRAWN, lambda v: v == "true")
            memory = idle_memory(proc)
        finally:
            stop(proc)
    return {"frame": (frame - start) / 1e6, "status": status, **memory}


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def release_programs(*paths):
    """The programs at `paths` in the build folder the command line names
    (build/release by default), each checked to be there, and an X display."""
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    found = [os.path.join(build, p) for p in paths]
    for p in found:
        if not os.access(p, os.X_OK):
            raise SystemExit(f"missing {p}: build the release preset first")
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no X display: run under xvfb-run")
    return found


def main():
    app, minimal = release_programs("tests/shell/orvanta-ui-harness", "bench/shell/minimal-webview")
    base, ours = [], []
    # Interleaved, so that a busy spell of the machine touches both alike.
    for _ in range(RUNS):
        base.append(run_minimal(minimal))
        ours.append(run_app(app))
    b_frame, b_mem, b_rss = median(base, "frame"), median(base, "mem"), median(base, "rss")
    o_frame, o_status = median(ours, "frame"), median(ours, "status")
    o_mem, o_rss = median(ours, "mem"), median(ours, "rss")
    # Ratios within each interleaved pair of runs, which saw the same machine.
    paired_status = statistics.median(o["status"] / b["frame"] for b, o in zip(base, ours))
    paired_mem = statistics.median(o["mem"] / b["mem"] for b, o in zip(base, ours))
    print(f"medians of {RUNS} runs")
    print(f"minimal WebKitGTK window  first frame     {b_frame:8.1f} ms   idle PSS {b_mem:7.1f} MiB"
          f"   RSS {b_rss:7.1f} MiB   ({base[-1]['procs']} processes)")
    print(f"orvanta-ui                first frame     {o_frame:8.1f} ms")
    print(f"                          Status rendered {o_status:8.1f} ms   PSS after popover and quick access"
          f" {o_mem:7.1f} MiB   RSS {o_rss:7.1f} MiB   ({ours[-1]['procs']} processes)")
    print("per run (ms, MiB PSS): minimal " + ", ".join(f"{r['frame']:.0f}/{r['mem']:.0f}" for r in base))
    print("                       orvanta-ui " + ", ".join(f"{r['status']:.0f}/{r['mem']:.0f}" for r in ours))
    print(f"Status rendered ratio {o_status / b_frame:.2f}, paired {paired_status:.2f} (target <= 1.5)")
    print(f"memory ratio PSS      {o_mem / b_mem:.2f}, paired {paired_mem:.2f}; RSS {o_rss / b_rss:.2f}"
          f" (target <= 1.3)")

if __name__ == "__main__":
    main()
