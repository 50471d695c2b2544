#!/usr/bin/env python3
"""An import as a person runs it in the application's window, beside the
same file through orvanta-invoke, in the same run.

For each export, runs alternate between the two:

- window: orvanta-ui (the release build of the test harness, with a fresh
  home folder and a session bus of its own) against the stand-in daemon's
  sample vault, its main window on the import card. The file is handed to
  the card as a drop on the window is, then the Preview button is pressed;
  the time runs from that press to the frame after the review's first rows
  are laid out. For the exports that are imported (IMPORT, by default the
  browser CSV of 25,000 rows), the Import button is then pressed and the time
  runs to the frame after the card says the import finished. Memory: the
  peak resident memory of every process of the application (orvanta-ui and
  WebKit's web and network processes, each one's high-water mark from the
  click summed), its resident memory at the click (idle), and what the
  preview costs (peak - idle), each over the file's size.
- command line: a fresh orvanta-invoke runs `import_preview` of the same file
  against a fresh stand-in, its answer to /dev/null; for imported exports, an
  orvanta-invoke reading its commands from standard input previews the file
  and then runs `import_commit` of every item, timed from the command sent to
  its answer. Memory: the preview's peak resident memory.

Exports (the shapes of bench/import/preview_through_invoke.py): a browser
CSV of 25,000 rows (about 3 MB), a browser CSV of 100 MB, a Bitwarden JSON of
100 MB, and a CSV of one 16 MiB record of empty fields (a file that is not an
export, refused: its figure is the time to the error on screen).

Budgets (load <= 8): 25,000-row CSV click to review <= 2 s and <= 3x the
command line; the 100 MB exports' preview in the window <= 3x the command
line, memory of all processes <= 6x the file; the 16 MiB record <= 6x the
file. The idle application alone is more than 6x a 16 MiB file, so the
memory budgets are read as the preview's cost (peak - idle).

Run under an X display, on a release build:
  cmake --preset release && cmake --build --preset release --target orvanta-ui-harness orvanta-invoke zelk-standin
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/import/preview_in_window.py build/release

RUNS (default 3) sets the number of runs of each; ONLY=small,csv,json,fields
picks exports by name.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
sys.path.insert(0, HERE)
from startup import Session, descendants, stop  # noqa: E402
from preview_through_invoke import bitwarden_json, browser_csv  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
ONLY = [x for x in os.environ.get("ONLY", "").split(",") if x]


def small_csv(path, rows=25_000):
    with open(path, "w") as f:
        f.write("name,url,username,password,note\n")
        for i in range(rows):
            f.write(f"Site {i},https://login.site{i}.example.com/signin,user{i}@example.com,Pa55-word-{i},\n")
    return rows


def fields_csv(path):
    with open(path, "w") as f:
        f.write("name,password\n")
        f.write("," * (16 << 20))
    return 1


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def start_standin(standin, socket):
    proc = subprocess.Popen([standin, "--socket", socket, "--sample"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    end = time.monotonic() + 20
    while not os.path.exists(socket) and time.monotonic() < end:
        time.sleep(0.02)
    return proc


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reset_hwm(pid):
    """Starts the process's high-water mark again from its present resident
    size (writing 5 to clear_refs); False where that is not allowed."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


class PeakWatch:
    """Each process's peak resident memory from the click on: every process
    under `pid` has its high-water mark started again at the click (where
    the kernel allows it; else its mark from its start counts), and its
    resident size there is the idle figure. Read every 50 ms; a process that
    exits keeps the peak it last showed, one that starts later idles at 0."""

    def __init__(self, pid):
        self.pid, self.seen, self.stop = pid, {}, threading.Event()
        procs = descendants(pid)
        self.reset = all([reset_hwm(p) for p in procs])
        self.idle = {p: status_kib(p, "VmRSS:") for p in procs}
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            for p in descendants(self.pid):
                self.seen[p] = max(self.seen.get(p, 0), status_kib(p, "VmHWM:"), status_kib(p, "VmRSS:"))
            self.stop.wait(0.05)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self

    def kib(self):
        return sum(self.seen.values())

    def idle_kib(self):
        return sum(self.idle.values())

    def parts(self):
        """MiB by process (the program, WebKit's web process, the others):
        peak and idle."""
        out = {}
        for p in set(self.seen) | set(self.idle):
            try:
                with open(f"/proc/{p}/comm") as f:
                    name = f.read().strip()
            except OSError:
                name = "gone"
            kind = "program" if p == self.pid else "web" if name.startswith("WebKitWebProces") else "other"
            peak, idle = out.get(kind, (0, 0))
            out[kind] = (peak + self.seen.get(p, 0) / 1024, idle + self.idle.get(p, 0) / 1024)
        return out


# Presses a button and keeps, in window.__benchDone, the milliseconds from the
# press to the frame after `ready` first holds (or the alert's text, when the
# card shows an error instead).
WATCH = """
window.__benchDone = null;
const ready = () => {READY};
const settle = (v) => requestAnimationFrame(() => setTimeout(() => { window.__benchDone = v; }, 0));
const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === {BUTTON} && !x.disabled);
if (!b) return 'no button';
const t0 = performance.now();
const look = () => {
  const alert = document.querySelector('[role=alert]');
  if (alert) { settle({error: alert.textContent, ms: performance.now() - t0}); return true; }
  if (ready()) { settle(performance.now() - t0); return true; }
  return false;
};
const mo = new MutationObserver(() => { if (look()) mo.disconnect(); });
mo.observe(document.body, {childList: true, subtree: true, characterData: true});
b.click();
return 'pressed';
"""

REVIEW = "!!document.querySelector('[data-testid=import-review-scroller] tbody input')"
FINISHED = "document.body.innerText.includes('Import finished')"


def press_and_wait(s, button, ready, limit):
    body = WATCH.replace("{READY}", ready).replace("{BUTTON}", json.dumps(button))
    if s.eval("main", body) != '"pressed"':
        raise SystemExit(f"no {button!r} button on the card")
    # The page is busy while it takes the answer: an eval waits behind it, and
    # may outlast its own time limit.
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            v = s.eval("main", "return window.__benchDone;")
        except subprocess.TimeoutExpired:
            continue
        if v is not None and v != "null":
            return json.loads(v)
        time.sleep(0.05)
    raise SystemExit(f"{button!r}: nothing on screen after {limit} s")


def window_run(app, standin, path, commit):
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        daemon = start_standin(standin, socket)
        s.env = dict(s.env, ZELK_SOCKET=socket)
        s.env.pop("ORVANTA_HARNESS_REPORT_FRAME", None)
        try:
            proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                s.eval_until("main", "return document.readyState === 'complete' && !!window.__orvanta;",
                             lambda v: v == "true", limit=90)
                s.eval_until("main", "location.hash = '#/import';"
                             "return document.body.innerText.includes('Preview import');", lambda v: v == "true")
                # The file, as a drop on the window hands it to the card (once
                # the card listens for drops).
                shown = f"return document.body.innerText.includes({json.dumps(path)});"
                for _ in range(100):
                    s.eval("main", f"window.__orvanta.__emit('drag-drop', {{type: 'drop', paths: [{json.dumps(path)}]}});"
                           "return 1;")
                    if s.eval("main", shown) == "true":
                        break
                    time.sleep(0.2)
                else:
                    raise SystemExit("the card never took the file")
                watch = PeakWatch(proc.pid)
                review = press_and_wait(s, "Preview import", REVIEW, 900)
                finished = None
                if commit and not isinstance(review, dict):
                    label = json.loads(s.eval("main", "return [...document.querySelectorAll('button')]"
                                                      ".map((b) => b.textContent.trim())"
                                                      ".find((t) => /^Import [0-9,]+ items?$/.test(t)) ?? null;"))
                    finished = press_and_wait(s, label, FINISHED, 1800)
                watch.finish()
                if not watch.reset:
                    print("    (the high-water marks could not be reset: peaks count from each process's start)")
                peak = (watch.kib(), watch.idle_kib(), watch.parts())
            finally:
                stop(proc)
        finally:
            stop(daemon)
    return review, finished, peak


def cli_run(invoke, standin, path, commit):
    """The preview through a fresh orvanta-invoke (its answer to /dev/null, as
    bench/import/preview_through_invoke.py takes it): ms, peak KiB, whether it
    failed; then, for an imported export, the commit of every item in one
    process that previews first (its answer read, untimed): ms."""
    work = tempfile.mkdtemp(prefix="orvanta-import-cli-")
    socket = os.path.join(work, "zelk.sock")
    daemon = start_standin(standin, socket)
    env = dict(os.environ, ZELK_SOCKET=socket, HOME=work, ZELK_VAULT_DIR=work)
    args = json.dumps({"path": path, "format": None})
    try:
        start = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-f", "peak %M", invoke, "import_preview", args], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        preview = time.monotonic() - start
        failed = r.returncode != 0
        peak = next((int(x.split()[1]) for x in r.stderr.splitlines() if x.startswith("peak ")), 0)
        finished = None
        if commit and not failed:
            proc = subprocess.Popen([invoke], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            proc.stdin.write("import_preview " + args + "\n")
            proc.stdin.flush()
            answer = json.loads(proc.stdout.readline())
            count = len(answer["ok"]["items"])
            fmt = answer["ok"]["format_detected"]
            del answer
            plan = [[i, "add"] for i in range(count)]
            start = time.monotonic()
            proc.stdin.write("import_commit " + json.dumps({"path": path, "format": fmt, "expectedCount": count,
                                                            "plan": plan}) + "\n")
            proc.stdin.flush()
            done = proc.stdout.readline()
            finished = time.monotonic() - start
            proc.stdin.close()
            proc.wait()
            if not done.startswith('{"ok"'):
                raise SystemExit(f"import_commit failed: {done[:300]}")
    finally:
        stop(daemon)
        subprocess.run(["rm", "-rf", work])
    return preview * 1000, None if finished is None else finished * 1000, peak, failed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    app = os.path.join(build, "tests/shell/orvanta-ui-harness")
    invoke = os.path.join(build, "ui/shell/orvanta-invoke")
    standin = os.path.join(build, "tests/support/zelk-standin")
    for p in (app, invoke, standin):
        if not os.access(p, os.X_OK):
            raise SystemExit(f"missing {p}: build the release preset first")
    commit_names = os.environ.get("IMPORT", "small").split(",")
    exports = (("small", "browser CSV, 25,000 rows", "passwords.csv", small_csv),
               ("csv", "browser CSV, 100 MB", "passwords.csv", browser_csv),
               ("json", "Bitwarden JSON, 100 MB", "bitwarden_export.json", bitwarden_json),
               ("fields", "CSV of one 16 MiB record", "broken.csv", fields_csv))
    work = tempfile.mkdtemp(prefix="orvanta-import-window-")
    try:
        print(f"import in the window beside orvanta-invoke, medians of {RUNS} runs (load {load()} at start)")
        for name, label, file, make in exports:
            if ONLY and name not in ONLY:
                continue
            path = os.path.join(work, file)
            entries = make(path)
            size = os.path.getsize(path)
            commit = name in commit_names
            rows = {"review": [], "cli": [], "ratio": [], "peak": [], "before": [], "cost": [], "cli_peak": [], "done": [], "cli_done": []}
            loads, parts = [], []
            for _ in range(RUNS):
                loads.append(load())
                review, finished, peak = window_run(app, standin, path, commit)
                cli, cli_done, cli_peak, failed = cli_run(invoke, standin, path, commit)
                if isinstance(review, dict):
                    if not rows["review"]:
                        print(f"  {label}: the card shows {review['error']!r} (the time is to that text on screen)")
                    review = review["ms"]
                rows["review"].append(review)
                rows["cli"].append(cli)
                rows["ratio"].append(review / cli)
                rows["peak"].append(peak[0] / 1024)
                rows["before"].append(peak[1] / 1024)
                rows["cost"].append((peak[0] - peak[1]) / 1024)
                parts.append(peak[2])
                rows["cli_peak"].append(cli_peak / 1024)
                if finished is not None:
                    rows["done"].append(finished)
                    rows["cli_done"].append(cli_done)
            med = {k: statistics.median(v) for k, v in rows.items() if v}
            mib = size / (1 << 20)
            print(f"  {label} ({size / 1e6:.1f} MB, {entries} entries; load {', '.join(loads)}):")
            print(f"    Preview click to review on screen {med['review']:9.0f} ms; command line {med['cli']:8.0f} ms;"
                  f" ratio {med['ratio']:.2f} (runs {', '.join(f'{r:.2f}' for r in rows['ratio'])})")
            print(f"    memory, every process of the application: peak {med['peak']:.0f} MiB = {med['peak'] / mib:.2f}x"
                  f" the file; idle at the click {med['before']:.0f} MiB = {med['before'] / mib:.2f}x;"
                  f" the preview's cost (peak - idle) {med['cost']:.0f} MiB = {med['cost'] / mib:.2f}x"
                  f" (runs {', '.join(f'{c / mib:.2f}x' for c in rows['cost'])});"
                  f" command line {med['cli_peak']:.0f} MiB = {med['cli_peak'] / mib:.2f}x")
            print("    by process (each run, peak/idle MiB): " + "; ".join(
                ", ".join(f"{k} {v[0]:.0f}/{v[1]:.0f}" for k, v in sorted(p.items())) for p in parts))
            if "done" in med:
                print(f"    Import click to 'Import finished' on screen {med['done']:9.0f} ms; command line"
                      f" {med['cli_done']:8.0f} ms; ratio {med['done'] / med['cli_done']:.2f}")
            os.unlink(path)
        print(f"  load at end {load()}")
    finally:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
