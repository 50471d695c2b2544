#!/usr/bin/env python3
"""What a typed key costs in the main window's own unlock form.

The passphrase is typed into the form the window draws itself (GTK), not
into the page, so the page's typing bench (bench/web/typing.mjs) cannot time
it. Here the application starts against the stand-in daemon holding its
sample vault, locked; KEYS (default 30) keys are typed into the form as X
events (xdotool) DELAY ms apart (default 100), and the processor time that
the application's processes (the program, its web and network processes)
used meanwhile is compared with as long a time left alone. Each key's own
cost is the difference divided by the keys: the work that must fit in one
frame (16.7 ms) for the key to show at the next. The form's own count of
typed characters checks that every key landed.

  cmake --preset release && cmake --build --preset release
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/shell/unlock_typing.py build/release
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from beside_keepassxc import app_env, start_standin  # noqa: E402
from idle_cpu import thread_times  # noqa: E402
from startup import Session, release_programs, stop  # noqa: E402

KEYS = int(os.environ.get("KEYS", "30"))
DELAY = int(os.environ.get("DELAY", "100"))
RUNS = int(os.environ.get("RUNS", "3"))


def cpu_by_process(pid):
    """Processor seconds of `pid` and the processes under it, by kind."""
    out = {}
    for (kind, _name, _tid), (cpu, _switches) in thread_times(pid).items():
        out[kind] = out.get(kind, 0.0) + cpu
    return out


def form_state(s):
    return s.gdbus("--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
                   "--method", "com.orvanta.ui.TestControl.NativeForm", "main") or ""


def one_run(app, standin):
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        daemon = start_standin(standin, socket, "--sample", "--locked")
        s.env = dict(app_env(s, socket), GTK_IM_MODULE="gtk-im-context-simple")
        proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + 60
            while '\\"page_painted\\":true' not in (state := form_state(s)) and '"page_painted":true' not in state:
                if time.monotonic() > end:
                    raise SystemExit(f"the unlock form did not settle: {state}")
                time.sleep(0.1)
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=s.env,
                                    capture_output=True, text=True).stdout.split()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=s.env, check=True, timeout=10)
            # Where the system password can unlock, the form starts on its
            # button, as the page's does: Tab moves on to the passphrase.
            for _ in range(3):
                if re.search(r'focus\\?":\\?"passphrase', form_state(s)):
                    break
                subprocess.run(["xdotool", "key", "Tab"], env=s.env, check=True)
                time.sleep(0.3)
            else:
                raise SystemExit(f"the passphrase field never took the focus: {form_state(s)}")
            time.sleep(2.0)
            seconds = KEYS * DELAY / 1000
            before = cpu_by_process(proc.pid)
            time.sleep(seconds)
            idle = cpu_by_process(proc.pid)
            text = ("abcdefghij" * (KEYS // 10 + 1))[:KEYS]
            subprocess.run(["xdotool", "type", "--delay", str(DELAY), text], env=s.env, check=True)
            typed = cpu_by_process(proc.pid)
            state = form_state(s)
            chars = re.search(r'chars\\?":(\d+)', state)
            if not chars or int(chars.group(1)) != KEYS:
                raise SystemExit(f"the form holds {chars.group(1) if chars else '?'} of {KEYS} keys: {state}")
            kinds = set(before) | set(typed)
            per_key = {k: 1000 * ((typed.get(k, 0) - idle.get(k, 0)) - (idle.get(k, 0) - before.get(k, 0))) / KEYS
                       for k in kinds}
            return per_key
        finally:
            stop(proc)
            stop(daemon)


def main():
    app, standin = release_programs("tests/shell/orvanta-ui-harness", "tests/support/zelk-standin")
    runs = [one_run(app, standin) for _ in range(RUNS)]
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print(f"the window's unlock form, {KEYS} keys {DELAY} ms apart, processor time per key beyond idle"
          f" (ms; {RUNS} runs; load {load}):")
    for i, r in enumerate(runs, 1):
        total = sum(r.values())
        parts = "  ".join(f"{k} {v:.2f}" for k, v in sorted(r.items(), key=lambda kv: -kv[1]))
        print(f"  run {i}: {total:.2f} ms   ({parts})")
    print("  target: well inside one frame (16.7 ms) a key")


if __name__ == "__main__":
    main()
