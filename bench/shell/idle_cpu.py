#!/usr/bin/env python3
"""Processor time of orvanta-ui left alone, per screen, beside a bare web view.

orvanta-ui starts against the stand-in daemon holding its sample vault and
SECRETS generated secrets (its `--generated`), unlocked, its main window
shown. For each screen (Status,
the secrets workspace, Activity, vault health, approvals, Settings) the main
window is taken to it, given SETTLE_SECONDS (default 5) to load, and then
left alone for WINDOW_SECONDS (default 60); the processor time that all of
the application's processes (the program, its web and network processes)
used meanwhile is printed as a share of one core, then split by process
(the program, the web process, the network process), with the threads that
used the most and how often each woke (context switches per second: a thread
that wakes with nothing to do shows there before it shows in the total), and
what changed on screen meanwhile: the page's changes to its document, counted
by a mutation observer, in rounds (changes that came within one task) with the
last text changed. A screen with nothing new to show changes nothing; each
round that does change something costs a frame of WebKit's drawing.
Beside it, in the same run, the same figures for a minimal WebKitGTK window
with the application's drawing settings showing an empty page (what a web
view costs doing nothing), and for KeePassXC (Debian's package) unlocked on a
database of as many entries (the sample vault's 12, or 12 plus SECRETS), its
window shown, measured just before the application at each vault size; each
screen's line gives its ratio to that KeePassXC. Every process line gives its
wake-ups (context switches a second, all its threads). The stand-in daemon is
not counted. Targets: <= 1 % of a core per screen at load <= 2; <= 2x
KeePassXC unlocked at 3,000 and at 30,000 secrets.

SECRETS may list several counts (default "0,3000,30000": the sample vault
alone, then with 3,000 and with 30,000 more; 10,000 is another size worth
trying); the application is started once for each. THREADS
(default 3) is how many threads each screen's line names. ONLY (say
"Status,vault health") keeps only the screens it names. BEFORE (the path of
another build's orvanta-ui-harness, say main's) runs that program beside this
build's at each vault size, both started at once and measured screen by screen
in turn, each screen's line given for both.

  cmake --preset release && cmake --build --preset release
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/shell/idle_cpu.py build/release
  BEFORE=../main/build/release/tests/shell/orvanta-ui-harness xvfb-run ... (the same)
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from beside_keepassxc import (SAMPLE_SECRETS, app_env, kpx_unlocked, make_database, process_kind,  # noqa: E402
                              start_standin)
from startup import Session, descendants, release_programs, stop, wait_for_line  # noqa: E402

SECRETS = [int(n) for n in os.environ.get("SECRETS", "0,3000,30000").split(",") if n.strip()]
THREADS = int(os.environ.get("THREADS", "3"))
SETTLE_SECONDS = float(os.environ.get("SETTLE_SECONDS", "5"))
WINDOW_SECONDS = float(os.environ.get("WINDOW_SECONDS", "60"))
SAMPLE_SECONDS = 0.25
TICKS = os.sysconf("SC_CLK_TCK")
SCREENS = [("Status", "/"), ("secrets workspace", "/secrets"), ("Activity", "/activity"), ("vault health", "/health"),
           ("approvals", "/approvals"), ("Settings", "/settings")]
if os.environ.get("ONLY"):
    SCREENS = [s for s in SCREENS if s[0] in os.environ["ONLY"].split(",")]


def thread_times(pid):
    """Processor time (s) and context switches of each thread of `pid` and the
    processes under it, by (process kind, thread name, thread id). The
    scheduler's own count (schedstat, in ns) rather than the clock ticks of
    stat: an idle thread's share is a few ticks a minute."""
    out = {}
    for p in descendants(pid):
        kind = process_kind(p)
        try:
            tids = os.listdir(f"/proc/{p}/task")
            with open(f"/proc/{p}/comm") as f:
                own = f.read().strip()
        except OSError:
            continue
        for t in tids:
            base = f"/proc/{p}/task/{t}"
            try:
                with open(f"{base}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"{base}/comm") as f:
                    name = f.read().strip()
                # A thread that never named itself carries the program's name:
                # here chiefly the script engine's heap scavenger.
                name = "main" if int(t) == p else "unnamed" if name == own else name
                with open(f"{base}/status") as f:
                    switches = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
            except (OSError, IndexError, ValueError):
                continue
            out[(kind, name, int(t))] = (ns / 1e9, switches)
    return out


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Share:
    """What `pid` and its children used over the window: the share of one core
    (%) in all, by process kind and by thread name (the threads of one name
    added up, with how many there were), and the load meanwhile."""

    def __init__(self, pid):
        before, load_before = thread_times(pid), load()
        start = time.monotonic()
        # Read again every SAMPLE_SECONDS, each thread's last figures kept:
        # a thread that ends within the window (the engine's collector
        # threads end some 25 s after each collection) still counts what it
        # used until at most one sample before its end.
        after = dict(before)
        while (left := start + WINDOW_SECONDS - time.monotonic()) > 0:
            time.sleep(min(SAMPLE_SECONDS, left))
            after.update(thread_times(pid))
        seconds = time.monotonic() - start
        self.load = max(load_before, load())
        self.kinds = {}
        self.wakes = {}
        threads = {}
        for key, (cpu, switches) in after.items():
            cpu0, switches0 = before.get(key, (0.0, 0))
            used, woke = 100.0 * (cpu - cpu0) / seconds, (switches - switches0) / seconds
            kind, name, _ = key
            self.kinds[kind] = self.kinds.get(kind, 0.0) + used
            self.wakes[kind] = self.wakes.get(kind, 0.0) + woke
            t = threads.setdefault((kind, name), [0.0, 0.0, 0])
            t[0] += used
            t[1] += woke
            t[2] += 1
        self.total = sum(self.kinds.values())
        self.threads = sorted(threads.items(), key=lambda kv: -kv[1][0])
        self.changes = None

    def lines(self, floor=None, kpx=None):
        beside = "" if floor is None else f"; {self.total - floor:+.2f} beside the bare view"
        if kpx:
            beside += f"; {self.total / kpx:.2f}x KeePassXC"
        yield f"{self.total:6.2f} %   (load up to {self.load:.1f}{beside}; {sum(self.wakes.values()):.1f} wakes/s)"
        kinds = "  ".join(f"{k} {v:.2f} % {self.wakes.get(k, 0.0):.1f}/s"
                          for k, v in sorted(self.kinds.items(), key=lambda kv: -kv[1]))
        yield f"        by process (share, wakes): {kinds}"
        busiest = "; ".join(f"{kind} {name}{f' x{n}' if n > 1 else ''} {pct:.2f} % {woke:.1f}/s"
                            for (kind, name), (pct, woke, n) in self.threads[:THREADS])
        yield f"        busiest threads (share, wakes): {busiest}"
        if self.changes:
            yield self.changes


# Counts the page's changes to its document until CHANGES_READ: the rounds
# (one per task that changed anything), the changes, and the last changed text.
CHANGES_WATCH = """
const seen = {rounds: 0, changes: 0, last: ''};
window.__idleChanges = seen;
window.__idleObserver?.disconnect();
window.__idleObserver = new MutationObserver((records) => {
  seen.rounds += 1;
  seen.changes += records.length;
  const node = records[records.length - 1].target;
  // Letters, digits and plain punctuation only: the answer comes back quoted.
  seen.last = (node.textContent || '').replace(/[^A-Za-z0-9 .,:()-]/g, '').trim().slice(0, 40);
});
window.__idleObserver.observe(document.documentElement,
  {subtree: true, childList: true, attributes: true, characterData: true});
return true;"""
CHANGES_READ = "window.__idleObserver.disconnect(); return window.__idleChanges;"


def changes_line(raw):
    """The screen's changes as read by CHANGES_READ (a JSON text, or None)."""
    try:
        seen = json.loads(raw)
        rounds, changes, last = seen["rounds"], seen["changes"], seen["last"]
    except (TypeError, ValueError, KeyError):
        return "        changes on screen: not read"
    shown = f' (the last: "{last}")' if rounds else ""
    return f"        changes on screen: {rounds} rounds, {changes} changes{shown}"


def bare_view(minimal):
    with Session() as s:
        proc = subprocess.Popen([minimal, "--app-settings"], env=s.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            if wait_for_line(proc, "first-frame ") is None:
                raise SystemExit(f"no first frame from {minimal}")
            time.sleep(SETTLE_SECONDS)
            return Share(proc.pid)
        finally:
            stop(proc)


def keepassxc(database):
    """KeePassXC unlocked on `database`, its window shown, left alone."""
    return kpx_unlocked(database, SETTLE_SECONDS, Share)


class Running:
    """One application started against its own stand-in daemon holding the
    sample vault and `secrets` more, unlocked, its main window shown."""

    def __init__(self, stack, app, standin, invoke, secrets):
        s = stack.enter_context(Session())
        socket = os.path.join(s.home, "zelk.sock")
        daemon = start_standin(standin, socket, "--sample", *(["--generated", str(secrets)] if secrets else []))
        stack.callback(stop, daemon)
        s.env = app_env(s, socket)
        self.proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stack.callback(stop, self.proc)
        self.session = s
        s.eval_until("main", "return document.body.innerText.includes('Unlocked');", lambda v: v == "true")

    def measure(self, path):
        self.session.eval("main", f"location.hash = '#{path}'; return true;")
        time.sleep(SETTLE_SECONDS)
        self.session.eval("main", CHANGES_WATCH)
        share = Share(self.proc.pid)
        share.changes = changes_line(self.session.eval("main", CHANGES_READ))
        return share


def application(apps, standin, invoke, secrets):
    """Each screen's share for each of `apps`, all started at once and taken
    to each screen in turn (the order alternating from screen to screen), so
    that a busy spell of the machine touches them alike: [(label, [share of
    each app])]."""
    rows = []
    with contextlib.ExitStack() as stack:
        running = [Running(stack, app, standin, invoke, secrets) for app in apps]
        for i, (label, path) in enumerate(SCREENS):
            order = list(range(len(running))) if i % 2 == 0 else list(reversed(range(len(running))))
            shares = [None] * len(running)
            for k in order:
                shares[k] = running[k].measure(path)
            rows.append((label, shares))
    return rows


def main():
    app, standin, minimal, invoke = release_programs("tests/shell/orvanta-ui-harness", "tests/support/zelk-standin",
                                                     "bench/shell/minimal-webview", "ui/shell/orvanta-invoke")
    apps = [("orvanta-ui", app)]
    if os.environ.get("BEFORE"):
        before = os.path.abspath(os.environ["BEFORE"])
        if not os.access(before, os.X_OK):
            raise SystemExit(f"BEFORE: {before} is not a program")
        apps = [("before", before), ("after", app)]
    for tool in ("keepassxc", "keepassxc-cli"):
        if shutil.which(tool) is None:
            raise SystemExit(f"missing {tool}: apt-get install keepassxc")
    work = tempfile.mkdtemp(prefix="orvanta-idle-")
    try:
        floor = bare_view(minimal)
        runs = []
        for n in SECRETS:
            database = os.path.join(work, f"idle-{n}.kdbx")
            make_database(database, SAMPLE_SECRETS + n)
            kpx = keepassxc(database)
            runs.append((n, kpx, application([a for _, a in apps], standin, invoke, n)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"processor time left alone, % of one core over {WINDOW_SECONDS:.0f} s (all the processes of each)")
    print("  a bare web view (minimal WebKitGTK window, empty page)", end=" ")
    print("\n".join(floor.lines()))
    for n, kpx, rows in runs:
        print(f"  KeePassXC unlocked, {SAMPLE_SECRETS + n} entries, window shown", end=" ")
        print("\n".join(kpx.lines(floor.total)))
        print(f"  orvanta-ui unlocked with the sample vault{f' and {n} more secrets' if n else ''}:")
        for label, shares in rows:
            for (name, _), share in zip(apps, shares):
                head = f"{label}, {name}" if len(apps) > 1 else label
                print(f"    {head:28}", "\n".join(share.lines(floor.total, kpx.total)))
    print("  targets: <= 1 % per screen at load <= 2; <= 2x KeePassXC at 3,000 and 30,000 secrets")


if __name__ == "__main__":
    main()
