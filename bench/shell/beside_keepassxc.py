#!/usr/bin/env python3
"""orvanta-ui measured beside KeePassXC (Debian's package), in the same run.

Two comparisons, each program with a fresh home folder and a session bus of its
own, runs of the two alternating so that a busy spell touches both alike:

- unlock form: the time from process start to the unlock form on screen.
  KeePassXC opens a locked database (password set, not given); its form is on
  screen when its window is mapped, since Qt paints a window's widgets before
  its first frame. orvanta-ui starts against the stand-in daemon with its vault
  locked. The main window then draws an unlock form of its own until its page
  has drawn; that form is on screen when it has been drawn (the time the
  harness reports) and its window is viewable, whichever comes later. Each run
  checks that the form was the window's own; a run where it was not counts the
  page's form. Beside it, the page's form: its `orvanta:unlock-painted` mark
  (set in the frame after the form was drawn), and the part of that time the
  page itself takes, from the start of its navigation (the web process has
  started and asked for the page) to the mark. The time each
  window became viewable is printed beside it, taken the same way for both
  (polling the X server), so that a window shown empty would show up as a gap
  between the two.
  Target: orvanta-ui <= 1.2x KeePassXC.

  Beside them, the first frame of a minimal WebKitGTK window (an empty page):
  the floor that any program drawing its screens with the system web view has.

- unlock to the list: from Enter on the right passphrase to the list on
  screen, with the sample vault and 3,000, 10,000 and 30,000 generated
  secrets beside it (LIST_SECRETS, default "0,3000,10000,30000"; 0 is the
  sample vault alone), KeePassXC with as many entries. Both are timed the
  same way, by what the screen shows: from the Enter key to the first image
  of the window (read from the X server every few ms, the middle band where
  the list goes) that shows what the window settles on, once the program
  says it is done (KeePassXC: its window's unlocked title; orvanta-ui: its
  page has drawn a frame after its first rows). KeePassXC opens its database
  locked; its key derivation (set to 100 ms) is measured apart, with
  keepassxc-cli on an empty database whose derivation the list's database
  shares (less keepassxc-cli's own start), before and after the runs, and
  taken out of its
  time: the stand-in derives no key, which a real daemon adds. orvanta-ui
  starts against the stand-in holding the secrets (`--generated`), locked,
  its main window on the secrets workspace under the lock screen; the
  passphrase is typed into the main window's own unlock form (through the
  harness, as the GUI tests type). Each run prints its timeline beside the
  pixels' time: the unlock's answer at the form, the page told, the page's
  lock screen gone, the rows laid out and drawn as the page sees them, the
  form gone. Target: orvanta-ui <= 1.2x KeePassXC.

  Each KeePassXC has a temporary folder of its own (TMPDIR), so that another
  KeePassXC of the same user cannot take the bench's copy's place (it hands
  over to a running instance found through a socket there, and exits).

- memory with 3,000 secrets: KeePassXC unlocked on a database of 3,000
  entries (its entry list on screen); orvanta-ui unlocked on the stand-in with
  3,000 secrets added through the application's own add command, the secrets
  workspace listing them, and the tray popover and quick access each opened.
  PSS of every process of each program (orvanta-ui's web and network
  processes included). Targets: PSS <= 2x KeePassXC's, and orvanta-ui's
  private memory per 1,000 secrets (its private memory with 3,000 secrets
  less that with the sample vault, over 3) <= 8 MiB. Beside them, orvanta-ui's
  memory by process once the popover and quick access are hidden again (the
  state a person leaves it in), which the targets do not cover, and the
  floor: the minimal WebKitGTK window started with orvanta-ui's drawing
  settings (--app-settings), an empty page in it.

Run under an X display, on a release build:
  cmake --preset release && cmake --build --preset release
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 bench/shell/beside_keepassxc.py build/release

- search (ONLY=search alone): the last key of the last secret's name typed
  into the search field (KeePassXC: its search field, Ctrl+F; orvanta-ui:
  the secrets workspace's filter, "/"), a key every 80 ms, to the filtered
  list on screen, read from the pixels as above, with 30,000 secrets beside
  the sample vault (SEARCH_SECRETS). Target: orvanta-ui no slower.

RUNS (default 5) sets the number of runs of each; SECRETS (default 3000) the
list size of the memory comparison; IDLE_SECONDS (default 4) the wait before memory is read; ONLY=memory,
ONLY=unlock or ONLY=list runs that comparison alone. FRESH=1
reads orvanta-ui's memory with the secrets in a fresh start against the
stand-in holding them (`--generated`), as KeePassXC's is read on opening its
database (the way to measure 30,000); by default they are added through the
page of the running program, so the figure also holds what the adds left
behind. Needs
keepassxc, keepassxc-cli and xdotool (apt-get install keepassxc xdotool).
"""
import contextlib
import ctypes
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import (PAGE_DRAWN, Session, descendants, median as med, rollup_kib, run_minimal, stop,  # noqa: E402
                     wait_for_line)

RUNS = int(os.environ.get("RUNS", "5"))
# The last of the counts SECRETS lists (the idle bench, which imports this,
# takes several).
SECRETS = int(os.environ.get("SECRETS", "3000").split(",")[-1])
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "4"))
ONLY = os.environ.get("ONLY", "")
LIST_SECRETS = [int(n) for n in os.environ.get("LIST_SECRETS", "0,3000,10000,30000").split(",") if n.strip()]
SEARCH_SECRETS = [int(n) for n in os.environ.get("SEARCH_SECRETS", "30000").split(",") if n.strip()]
# The secrets of the stand-in's sample vault, the size of KeePassXC's
# database beside it.
SAMPLE_SECRETS = 12
FRESH = os.environ.get("FRESH", "") == "1"
UNLOCK_MARK = "orvanta:unlock-painted"
KPX_PASSWORD = "bench-passphrase"
STANDIN_PASSPHRASE = "orvanta-demo"


def process_kind(pid):
    """The part a process plays: WebKit's web and network processes by name, else the program."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return "?"
    return "web" if name.startswith("WebKitWebProces") else "network" if name.startswith("WebKitNetwork") else "program"


def maps_llvm(pid):
    """Whether a process maps Mesa's LLVM (loaded with any EGL or GLX display it
    opens): some 8 MiB of private memory in each process that does."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return any("libLLVM" in line for line in f)
    except OSError:
        return False


def memory(pid):
    """PSS and private memory (MiB) of a process and every process under it, with
    each process's share: PSS, private memory and anonymous memory (the heaps:
    what the program and its pages allocated, as against mapped code and data).
    Private memory counts a library's pages too while no other process maps
    them, so it moves with whatever else runs on the machine; anonymous memory
    does not. Pages swapped out count with the rest (their share in PSS, in
    full in private and anonymous memory): on a machine short of memory the
    system swaps out the heaps of whichever program sits idle, which would
    otherwise look smaller."""
    pids = descendants(pid)
    parts = {}
    for p in pids:
        part = parts.setdefault(process_kind(p), {"pss": 0.0, "private": 0.0, "anon": 0.0})
        swapped = rollup_kib(p, "Swap")
        part["pss"] += (rollup_kib(p, "Pss") + rollup_kib(p, "SwapPss")) / 1024.0
        part["private"] += (rollup_kib(p, "Private_Clean") + rollup_kib(p, "Private_Dirty") + swapped) / 1024.0
        part["anon"] += (rollup_kib(p, "Anonymous") + swapped) / 1024.0
        part["llvm"] = part.get("llvm", False) or maps_llvm(p)
    pss = sum(x["pss"] for x in parts.values())
    private = sum(x["private"] for x in parts.values())
    return {"pss": pss, "private": private, "procs": len(pids), "parts": parts}


def anon_total(parts):
    """Anonymous memory (MiB) of all of a program's processes."""
    return sum(x["anon"] for x in parts.values())


def parts_line(runs):
    """Median PSS / private / anonymous memory of each kind of process over the runs."""
    kinds = sorted({k for r in runs for k in r["parts"]})
    out = []
    for k in kinds:
        rows = [r["parts"][k] for r in runs if k in r["parts"]]
        out.append(f"{k} {statistics.median(x['pss'] for x in rows):.0f}/{statistics.median(x['private'] for x in rows):.0f}"
                   f"/{statistics.median(x['anon'] for x in rows):.0f}")
    return ", ".join(out)


def viewable_at(env, pid, limit=60):
    """Monotonic time (ns) at which a window of `pid` first became viewable."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True)
        if r.stdout.strip():
            return time.monotonic_ns()
        time.sleep(0.005)
    return None


def make_database(path, entries, prefix="BENCH_", decryption_ms=100, kdf_of=None):
    """A KeePassXC database at `path` holding `entries` generated entries
    (titles `prefix` and five digits), its key derivation set to take
    `decryption_ms` here. With `kdf_of` (another database), the entries are
    merged into a copy of that one instead, so that the two derive their key
    alike: KeePassXC's derivation, measured on `kdf_of`, can then be taken
    out of the time it takes to open this one."""
    rows = []
    for i in range(entries):
        uuid = __import__("base64").b64encode(i.to_bytes(16, "big")).decode()
        rows.append(f"<Entry><UUID>{uuid}</UUID>"
                    f"<String><Key>Title</Key><Value>{prefix}{i:05d}</Value></String>"
                    f"<String><Key>UserName</Key><Value>user{i}@example.com</Value></String>"
                    f"<String><Key>Password</Key><Value ProtectInMemory=\"True\">v-{prefix}{i:05d}</Value></String>"
                    f"<String><Key>Notes</Key><Value>Secret {prefix}{i:05d}</Value></String></Entry>")
    xml = path + ".xml"
    with open(xml, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8" standalone="yes"?><KeePassFile><Meta/><Root><Group>'
                f"<UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>{''.join(rows)}</Group></Root></KeePassFile>")
    made = path if kdf_of is None else path + ".entries.kdbx"
    r = subprocess.run(["keepassxc-cli", "import", "-q", "-p", "-t", str(decryption_ms), xml, made],
                       input=f"{KPX_PASSWORD}\n{KPX_PASSWORD}\n", capture_output=True, text=True)
    os.unlink(xml)
    if r.returncode != 0:
        raise SystemExit(f"keepassxc-cli import failed: {r.stderr.strip()}")
    if kdf_of is not None:
        shutil.copy(kdf_of, path)
        r = subprocess.run(["keepassxc-cli", "merge", "-q", "-s", path, made], input=f"{KPX_PASSWORD}\n",
                           capture_output=True, text=True)
        os.unlink(made)
        if r.returncode != 0:
            raise SystemExit(f"keepassxc-cli merge failed: {r.stderr.strip()}")


def kdf_ms(work, runs=7):
    """KeePassXC's key derivation (ms): the empty database `kdf.kdbx` (its
    derivation set to 100 ms) opened by keepassxc-cli, less keepassxc-cli
    started for a task that opens no database (generating a password):
    medians of `runs` of each, alternating. The list databases are merged
    into copies of `kdf.kdbx`, so they derive their key as it does."""
    db = os.path.join(work, "kdf.kdbx")
    if not os.path.exists(db):
        make_database(db, 0)
    times = {"open": [], "start": []}
    for _ in range(runs):
        for what, argv in (("open", ["keepassxc-cli", "db-info", "-q", db]), ("start", ["keepassxc-cli", "generate"])):
            start = time.monotonic_ns()
            r = subprocess.run(argv, input=f"{KPX_PASSWORD}\n", capture_output=True, text=True)
            if r.returncode != 0:
                raise SystemExit(f"keepassxc-cli {argv[1]} failed: {r.stderr.strip()}")
            times[what].append((time.monotonic_ns() - start) / 1e6)
    return max(0.0, statistics.median(times["open"]) - statistics.median(times["start"]))


def kpx_session(s):
    """The session's environment for KeePassXC, with a temporary folder of
    its own: KeePassXC hands its database over to an instance of the same
    user that it finds through a socket in the temporary folder, and exits."""
    tmp = os.path.join(s.home, "tmp")
    os.makedirs(tmp, exist_ok=True)
    s.env = dict(s.env, TMPDIR=tmp)
    return s


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class WindowImages:
    """Digests of a band of a window's image, read from the X server."""

    def __init__(self, env, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(env["DISPLAY"].encode())
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                                  text=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        self.window, self.width, self.height = int(window), int(size["WIDTH"]), int(size["HEIGHT"])

    def digest(self):
        """The digest of the window's middle band (30 % to 90 % of its height,
        below the toolbar with its search field's blinking caret)."""
        top, rows = self.height * 3 // 10, self.height * 6 // 10
        img = self.x.XGetImage(self.display, self.window, 0, top, self.width, rows, 0xFFFFFFFF, 2)
        if not img:
            return None
        try:
            return hashlib.blake2b(ctypes.string_at(img.contents.data, img.contents.bytes_per_line * rows),
                                   digest_size=16).digest()
        finally:
            self.x.XFree(img.contents.data)
            self.x.XFree(img)

    def close(self):
        self.x.XCloseDisplay(self.display)


def kpx_unlock_form(database):
    with Session() as s:
        kpx_session(s)
        db = os.path.join(s.home, "bench.kdbx")
        shutil.copy(database, db)
        start = time.monotonic_ns()
        proc = subprocess.Popen(["keepassxc", db], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            shown = viewable_at(s.env, proc.pid)
            if shown is None:
                raise SystemExit("KeePassXC showed no window")
        finally:
            stop(proc)
    ms = (shown - start) / 1e6
    return {"form": ms, "window": ms}


def start_standin(standin, socket, *flags):
    proc = subprocess.Popen([standin, "--socket", socket, *flags], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    end = time.monotonic() + 20
    while not os.path.exists(socket) and time.monotonic() < end:
        time.sleep(0.02)
    return proc


def app_env(s, socket):
    env = dict(s.env, ZELK_SOCKET=socket)
    env.pop("ORVANTA_HARNESS_REPORT_FRAME", None)
    return env


def ours_unlock_form(app, standin):
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        daemon = start_standin(standin, socket, "--sample", "--locked")
        s.env = app_env(s, socket)
        try:
            start_wall = time.time_ns()
            start = time.monotonic_ns()
            proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                shown = viewable_at(s.env, proc.pid)
                # The mark, and the start of the page's navigation (the web
                # process has started and asked for the page).
                marks = s.eval_until("main", f"const e = performance.getEntriesByName('{UNLOCK_MARK}')[0];"
                                             "return e ? [performance.timeOrigin + e.startTime, performance.timeOrigin]"
                                             " : null;",
                                     lambda v: v != "null")
                native = s.gdbus("--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
                                 "--method", "com.orvanta.ui.TestControl.NativeForm", "main")
            finally:
                stop(proc)
        finally:
            stop(daemon)
    mark, navigation = (float(x) for x in marks.strip("[]").split(","))
    window = (shown - start) / 1e6 if shown else float("nan")
    page_form = mark - start_wall / 1e6
    m = re.search(r'\\?"shown_at_ms\\?":(\d+)', native or "")
    drawn = int(m.group(1)) - start_wall / 1e6 if m and int(m.group(1)) > 0 else None
    return {"form": max(drawn, window) if drawn is not None else page_form, "native": drawn is not None,
            "window": window, "page_form": page_form, "page": mark - navigation}


def on_screen_at(images, start, ready, limit=60):
    """Ms from `start` (monotonic ns) to the window's final image on screen:
    the image is read every few ms until `ready()` holds (the program says it
    is done) and it has then stayed the same for a second; the final image
    came midway between the last image that differed from it and the first
    that shows it. The same rule for both programs."""
    frames, ready_at, end = [], None, time.monotonic() + limit
    while time.monotonic() < end:
        frames.append((time.monotonic_ns(), images.digest()))
        if ready_at is None:
            if ready():
                ready_at = time.monotonic()
        elif time.monotonic() - ready_at > 1.0:
            i = len(frames) - 1
            while i > 0 and frames[i - 1][1] == frames[-1][1]:
                i -= 1
            if i > 0 and frames[-1][0] - frames[i][0] > 0.8e9:
                return ((frames[i - 1][0] + frames[i][0]) / 2 - start) / 1e6
        time.sleep(0.002)
    return None


def kpx_unlock_to_list(database):
    """Ms from Enter on the password to KeePassXC's entry list on screen
    (on_screen_at, ready once the window takes its unlocked title)."""
    with Session() as s:
        kpx_session(s)
        db = os.path.join(s.home, "bench.kdbx")
        shutil.copy(database, db)
        proc = subprocess.Popen(["keepassxc", db], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        spy = None
        try:
            if viewable_at(s.env, proc.pid) is None:
                raise SystemExit("KeePassXC showed no window")
            time.sleep(1.0)
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=s.env,
                                    capture_output=True, text=True).stdout.split()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=s.env, check=True, timeout=10)
            subprocess.run(["xdotool", "type", "--delay", "0", KPX_PASSWORD], env=s.env, check=True)
            spy = subprocess.Popen(["xprop", "-id", window, "-spy", "WM_NAME"], env=s.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
            if "[Locked]" not in spy.stdout.readline():
                raise SystemExit("KeePassXC's window is not showing its locked database")
            os.set_blocking(spy.stdout.fileno(), False)
            images = WindowImages(s.env, window)
            try:
                def unlocked():
                    line = spy.stdout.readline()
                    return bool(line) and "[Locked]" not in line
                start = time.monotonic_ns()
                subprocess.run(["xdotool", "key", "Return"], env=s.env, check=True)
                ms = on_screen_at(images, start, unlocked, limit=90)
                if ms is None:
                    raise SystemExit("KeePassXC did not unlock, or its window never settled")
                return ms
            finally:
                images.close()
        finally:
            if spy:
                spy.kill()
                spy.wait()
            stop(proc)


# In the page, installed before Enter: a promise that settles when the first
# rows of the secrets list are in the page and a frame has been drawn after
# them, with that time (ms since the epoch).
LIST_WATCH = """
  const clock = () => performance.timeOrigin + performance.now();
  const until = Date.now() + 30000;
  // A row counts once it is drawn: the frame under the lock screen is left
  // out of layout until the vault is seen unlocked.
  const shown = () => [...document.querySelectorAll('.secret-item')].some((e) => e.getClientRects().length > 0);
  if (shown()) return false;
  window.__benchListShown = (async () => {
    while (!shown() && Date.now() < until) await new Promise((r) => setTimeout(r, 1));
    if (!shown()) return null;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return clock();
  })();
  return true;"""


def b64(text):
    return __import__("base64").b64encode(text.encode()).decode()


def native_form(s):
    return s.gdbus("--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
                   "--method", "com.orvanta.ui.TestControl.NativeForm", "main") or ""


def native_type(s, text):
    """Types `text` into the main window's own unlock form, as the GUI tests
    do: key events handed to the window through GTK, a line end the Enter key."""
    return s.gdbus("--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
                   "--method", "com.orvanta.ui.TestControl.NativeType", "main", b64(text)) is not None


def wait_native(s, part, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        state = native_form(s)
        if part in state.replace("\\", ""):
            return state
        time.sleep(0.05)
    raise SystemExit(f"orvanta-ui's unlock form never showed {part} ({native_form(s)!r})")


# In the page, beside LIST_WATCH: when the page was first told of the
# unlock, when its lock screen left, and when the first rows were laid out.
TIMELINE_WATCH = """
  const clock = () => performance.timeOrigin + performance.now();
  const t = window.__benchTimeline = {};
  window.__orvanta.listen('vault-changed', () => { if (!t.told) t.told = clock(); });
  const seen = () => {
    if (!t.cover_gone && !document.querySelector('.lock-overlay')) t.cover_gone = clock();
    if (!t.rows && document.querySelector('.secret-item')) t.rows = clock();
  };
  new MutationObserver(seen).observe(document.documentElement, {subtree: true, childList: true});
  return true;"""


def ours_unlock_to_list(app, standin, secrets):
    """Ms from Enter in the main window's own unlock form (the passphrase
    typed there beforehand) to the list on screen, read from the window's
    pixels as KeePassXC's is (on_screen_at, ready once the page has drawn a
    frame after its first rows and the form has left); with the run's
    timeline (ms from Enter), the page's own marks."""
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        flags = ["--sample", "--locked"] + (["--generated", str(secrets)] if secrets else [])
        daemon = start_standin(standin, socket, *flags)
        s.env = app_env(s, socket)
        try:
            proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # The form is on screen and the page, on the secrets
                # workspace, has drawn under it.
                wait_native(s, '"present":true')
                s.eval_until("main", "location.hash = '#/secrets';"
                                     " return !!document.querySelector('.lock-overlay');", lambda v: v == "true")
                wait_native(s, '"page_painted":true')
                # The presence button has the keyboard first; Tab moves to the field.
                if not native_type(s, "\t" + STANDIN_PASSPHRASE):
                    raise SystemExit("typing into orvanta-ui's unlock form failed")
                wait_native(s, f'"chars":{len(STANDIN_PASSPHRASE)},')
                time.sleep(1.0)
                if s.eval("main", LIST_WATCH) != "true" or s.eval("main", TIMELINE_WATCH) != "true":
                    raise SystemExit("orvanta-ui's page shows a list before the unlock")
                window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
                                         "^Orvanta$"], env=s.env, capture_output=True, text=True).stdout.split()[0]
                images = WindowImages(s.env, window)
                shown = []
                try:
                    waiter = threading.Thread(target=lambda: shown.append(
                        s.eval("main", "return await window.__benchListShown;")))
                    start_wall = time.time_ns() / 1e6
                    start = time.monotonic_ns()
                    if not native_type(s, "\n"):
                        raise SystemExit("pressing Enter in orvanta-ui's unlock form failed")
                    waiter.start()
                    ms = on_screen_at(images, start, lambda: bool(shown) and not waiter.is_alive(), limit=90)
                    waiter.join()
                finally:
                    images.close()
                if ms is None or shown[0] in (None, "null"):
                    raise SystemExit(f"orvanta-ui did not show its list after unlocking ({native_form(s)!r})")
                form = wait_native(s, '"present":false').replace("\\", "")
                page = json.loads(s.eval("main", "return window.__benchTimeline;").replace("\\", ""))
            finally:
                stop(proc)
        finally:
            stop(daemon)
    at = {k: int(v) for k, v in re.findall(r'"(unlocked_at_ms|dropped_at_ms)":(\d+)', form)}
    line = {"unlock answered": at.get("unlocked_at_ms", 0) - start_wall,
            "page told": page.get("told", start_wall) - start_wall,
            "lock screen gone": page.get("cover_gone", start_wall) - start_wall,
            "rows laid out": page.get("rows", start_wall) - start_wall,
            "rows drawn (page)": float(shown[0]) - start_wall,
            "form gone": at.get("dropped_at_ms", 0) - start_wall, "on screen": ms}
    return ms, line


@contextlib.contextmanager
def kpx_open(database):
    """A session with KeePassXC unlocked on a copy of `database`, its window
    shown; gives the session and the process, and ends the process after."""
    with Session() as s:
        kpx_session(s)
        db = os.path.join(s.home, "bench.kdbx")
        shutil.copy(database, db)
        proc = subprocess.Popen(["keepassxc", "--pw-stdin", db], env=s.env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        try:
            proc.stdin.write(KPX_PASSWORD + "\n")
            proc.stdin.close()
            if viewable_at(s.env, proc.pid) is None:
                raise SystemExit("KeePassXC showed no window")
            yield s, proc
        finally:
            stop(proc)


def kpx_unlocked(database, wait, read):
    """`read` of KeePassXC's process, unlocked on `database` with its entry
    list shown and left alone for `wait` seconds."""
    with kpx_open(database) as (_, proc):
        time.sleep(wait)
        return read(proc.pid)


def kpx_memory(database):
    return kpx_unlocked(database, IDLE_SECONDS, memory)


def typed_search(env, window, word, images):
    """Types `word` into the focused search field of `window`, a key every
    80 ms, and gives the ms from its last key to the list on screen after it
    (on_screen_at, from the last key on)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "type", "--delay", "80", word[:-1]], env=env,
                   check=True)
    time.sleep(1.5)
    start = time.monotonic_ns()
    subprocess.run(["xdotool", "key", word[-1]], env=env, check=True)
    return on_screen_at(images, start, lambda: True)


def kpx_search(database, word):
    """Ms from the last key of `word` typed into KeePassXC's search field to
    its filtered entry list on screen."""
    with kpx_open(database) as (s, proc):
        time.sleep(3.0)
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=s.env,
                                capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "ctrl+f"], env=s.env, check=True)
        images = WindowImages(s.env, window)
        try:
            return typed_search(s.env, window, word, images)
        finally:
            images.close()


def ours_search(app, standin, secrets, word):
    """Ms from the last key of `word` typed into the secrets workspace's filter
    ("/" to reach it) to the filtered list on screen."""
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        daemon = start_standin(standin, socket, "--sample", "--generated", str(secrets))
        s.env = app_env(s, socket)
        try:
            proc = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                s.eval_until("main", "return document.body.innerText.includes('Unlocked');", lambda v: v == "true")
                s.eval_until("main", "location.hash = '#/secrets';"
                                     " return document.querySelectorAll('.secret-item').length > 0;",
                             lambda v: v == "true", limit=120)
                time.sleep(3.0)
                window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name",
                                         "^Orvanta$"], env=s.env, capture_output=True, text=True).stdout.split()[0]
                subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "slash"], env=s.env, check=True)
                images = WindowImages(s.env, window)
                try:
                    ms = typed_search(s.env, window, word, images)
                finally:
                    images.close()
                names = s.eval("main", "return [...document.querySelectorAll('.secret-item[data-name]')]"
                                       ".map((e) => e.dataset.name).join(',');")
                if names != f'"{word}"':
                    raise SystemExit(f"orvanta-ui's filter shows {names}, not {word} alone")
                return ms
            finally:
                stop(proc)
        finally:
            stop(daemon)


def floor_memory(minimal):
    """Memory of the minimal WebKitGTK window started with the application's
    drawing settings, an empty page in it: what any program that draws its
    screens the way orvanta-ui does holds here before its own pages."""
    with Session() as s:
        proc = subprocess.Popen([minimal, "--app-settings"], env=s.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            if wait_for_line(proc, "first-frame ") is None:
                raise SystemExit(f"no first frame from {minimal}")
            time.sleep(IDLE_SECONDS)
            return memory(proc.pid)
        finally:
            stop(proc)


def add_generated(first, count):
    return f"""
  const names = Array.from({{ length: {count} }}, (_, i) => 'BENCH_' + String({first} + i).padStart(5, '0'));
  for (let i = 0; i < names.length; i += 25) {{
    await Promise.all(names.slice(i, i + 25).map((name, j) => window.__orvanta.invoke('add_secret', {{
      name, kind: ['api_key', 'token', 'password'][j % 3], scope: null, purpose: 'Secret ' + name,
      value: 'v-' + name, neverReveal: false }})));
  }}
  return true;"""


def ours_memory(app, standin, secrets, invoke=None):
    """Memory with the sample vault and with `secrets` more, all three windows opened.
    With `invoke` (FRESH=1), the second reading is taken in a fresh start of
    the program against the stand-in started again with the sample vault and
    `secrets` generated ones, as KeePassXC's is read on opening its database."""
    with Session() as s:
        socket = os.path.join(s.home, "zelk.sock")
        daemons = [start_standin(standin, socket, "--sample")]
        s.env = app_env(s, socket)
        try:
            def start_app():
                p = subprocess.Popen([app], env=s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                s.eval_until("main", "return document.body.innerText.includes('Unlocked');", lambda v: v == "true")
                return p

            listed = ("location.hash = '#/secrets'; await new Promise((r) => setTimeout(r, 300));"
                      "return document.body.innerText.includes('{name}');")

            def open_everything(proc, name):
                s.eval_until("main", listed.format(name=name), lambda v: v == "true", limit=120)
                item = f"org.kde.StatusNotifierItem-{proc.pid}-1"
                s.gdbus("--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem.Activate", "700", "0")
                s.eval_until("popover", PAGE_DRAWN, lambda v: v == "true")
                s.eval("main", "return await window.__orvanta.invoke('quick_access_toggle', {});")
                s.eval_until("quick-access", PAGE_DRAWN, lambda v: v == "true")
                time.sleep(IDLE_SECONDS)
                m = memory(proc.pid)
                # Close the popover and quick access again, as a person would,
                # and read what stays with only the main window shown.
                s.eval("main", "return await window.__orvanta.invoke('quick_access_toggle', {});")
                s.eval("popover", "return await window.__orvanta.invoke('popover_hide', {});")
                time.sleep(IDLE_SECONDS)
                m["hidden_parts"] = memory(proc.pid)["parts"]
                return m

            proc = start_app()
            try:
                sample = open_everything(proc, "SENDGRID_API_KEY")
                if invoke is None:
                    for start in range(0, secrets, 500):
                        n = min(500, secrets - start)
                        if s.eval("main", add_generated(start, n)) != "true":
                            raise SystemExit("adding the generated secrets failed")
                else:
                    stop(proc)
                    stop(daemons[-1])  # which takes its socket away
                    daemons.append(start_standin(standin, socket, "--sample", "--generated", str(secrets)))
                    proc = start_app()
                full = open_everything(proc, "BENCH_00000" if invoke is None else "GEN_00000")
            finally:
                stop(proc)
        finally:
            for daemon in daemons:
                stop(daemon)
    return {"pss": full["pss"], "private": full["private"], "procs": full["procs"], "parts": full["parts"],
            "sample_parts": sample["parts"], "hidden_parts": full["hidden_parts"],
            "per_1000": (full["private"] - sample["private"]) * 1000.0 / secrets,
            "anon_per_1000": (anon_total(full["parts"]) - anon_total(sample["parts"])) * 1000.0 / secrets}


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    app = os.path.join(build, "tests/shell/orvanta-ui-harness")
    standin = os.path.join(build, "tests/support/zelk-standin")
    minimal = os.path.join(build, "bench/shell/minimal-webview")
    invoke = os.path.join(build, "ui/shell/orvanta-invoke")
    for p in (app, standin, minimal, invoke):
        if not os.access(p, os.X_OK):
            raise SystemExit(f"missing {p}: build the release preset first")
    for tool in ("keepassxc", "keepassxc-cli", "xdotool"):
        if shutil.which(tool) is None:
            raise SystemExit(f"missing {tool}: apt-get install keepassxc xdotool")
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no X display: run under xvfb-run")
    work = tempfile.mkdtemp(prefix="orvanta-kpx-")
    try:
        locked_db, full_db = os.path.join(work, "locked.kdbx"), os.path.join(work, "full.kdbx")
        if ONLY in ("", "unlock"):
            make_database(locked_db, 0)
        if ONLY in ("", "memory"):
            make_database(full_db, SECRETS)

        kpx, ours, floor = [], [], []
        for _ in range(RUNS if ONLY in ("", "unlock") else 0):
            kpx.append(kpx_unlock_form(locked_db))
            ours.append(ours_unlock_form(app, standin))
            floor.append(run_minimal(minimal))
        if kpx:
            paired = statistics.median(o["form"] / k["form"] for k, o in zip(kpx, ours))
            print(f"unlock form on screen, medians of {RUNS} runs (ms from process start)")
            print(f"  KeePassXC   form {med(kpx, 'form'):8.1f}   window viewable {med(kpx, 'window'):8.1f}")
            print(f"  orvanta-ui  form {med(ours, 'form'):8.1f}   window viewable {med(ours, 'window'):8.1f}"
                  f"   (the window's own form in {sum(r['native'] for r in ours)} of {len(ours)} runs)")
            print(f"  orvanta-ui  page's form {med(ours, 'page_form'):8.1f}"
                  f"   (page, navigation start to form {med(ours, 'page'):6.1f})")
            print(f"  a minimal WebKitGTK window, first frame {med(floor, 'frame'):8.1f}"
                  f" (ratio {med(floor, 'frame') / med(kpx, 'form'):.2f}: what any web view costs)")
            print("  per run: KeePassXC " + ", ".join(f"{r['form']:.0f}" for r in kpx)
                  + "; orvanta-ui " + ", ".join(f"{r['form']:.0f}" for r in ours))
            print(f"  ratio {med(ours, 'form') / med(kpx, 'form'):.2f}, paired {paired:.2f} (target <= 1.2)")

        for n in (LIST_SECRETS if ONLY in ("", "list") else []):
            list_db = os.path.join(work, f"list-{n}.kdbx")
            kdf = kdf_ms(work)
            make_database(list_db, SAMPLE_SECRETS + n, prefix="GEN_", kdf_of=os.path.join(work, "kdf.kdbx"))
            kpx_l, ours_l, lines, loads, kdfs = [], [], [], [], [kdf]
            for _ in range(RUNS):
                with open("/proc/loadavg") as f:
                    loads.append(float(f.read().split()[0]))
                kpx_l.append(kpx_unlock_to_list(list_db))
                ms, line = ours_unlock_to_list(app, standin, n)
                ours_l.append(ms)
                lines.append(line)
            kdfs.append(kdf_ms(work))
            kdf = statistics.median(kdfs)
            # KeePassXC's time without its key derivation, which the stand-in does not do.
            bare = [x - kdf for x in kpx_l]
            k, o = statistics.median(bare), statistics.median(ours_l)
            paired = statistics.median(b / a for a, b in zip(bare, ours_l))
            what = f"the sample vault ({SAMPLE_SECRETS} entries beside it)" if n == 0 else f"{n} more secrets"
            print(f"unlock to the list on screen (pixels), {what}, medians of {len(kpx_l)} interleaved runs"
                  f" (ms from Enter; load {min(loads):.1f}-{max(loads):.1f}; {os.cpu_count()} cores,"
                  f" {len(os.sched_getaffinity(0))} ours)")
            print(f"  KeePassXC   {k:8.1f}   ({statistics.median(kpx_l):.1f} with its key derivation, measured apart"
                  f" at {kdf:.1f}: {', '.join(f'{x:.0f}' for x in kdfs)})")
            print(f"  orvanta-ui  {o:8.1f}   (the stand-in derives no key)")
            print("  orvanta-ui's timeline, medians (ms from Enter): "
                  + ", ".join(f"{key} {statistics.median(x[key] for x in lines):.0f}" for key in lines[0]))
            print("  per run: KeePassXC less its derivation " + ", ".join(f"{x:.0f}" for x in bare)
                  + "; orvanta-ui " + ", ".join(f"{x:.0f}" for x in ours_l)
                  + "; ratio " + ", ".join(f"{b / a:.2f}" for a, b in zip(bare, ours_l)))
            print(f"  ratio {o / k:.2f}, paired {paired:.2f} (target <= 1.2)")

        for n in (SEARCH_SECRETS if ONLY == "search" else []):
            search_db = os.path.join(work, f"search-{n}.kdbx")
            make_database(search_db, SAMPLE_SECRETS + n, prefix="GEN_")
            word = f"GEN_{n - 1:05d}"
            kpx_s, ours_s, loads = [], [], []
            for _ in range(RUNS):
                with open("/proc/loadavg") as f:
                    loads.append(float(f.read().split()[0]))
                kpx_s.append(kpx_search(search_db, word))
                ours_s.append(ours_search(app, standin, n, word))
            k, o = statistics.median(kpx_s), statistics.median(ours_s)
            print(f"last key of {word} to the filtered list on screen (pixels), {n} more secrets, medians of {RUNS}"
                  f" interleaved runs (ms; load {min(loads):.1f}-{max(loads):.1f}; {len(os.sched_getaffinity(0))} cores ours)")
            print(f"  KeePassXC   {k:8.1f}   (its search field)")
            print(f"  orvanta-ui  {o:8.1f}   (the secrets workspace's filter)")
            print("  per run: KeePassXC " + ", ".join(f"{x:.0f}" for x in kpx_s)
                  + "; orvanta-ui " + ", ".join(f"{x:.0f}" for x in ours_s))
            print(f"  ratio {o / k:.2f} (target <= 1)")

        kpx_m, ours_m, floor_m = [], [], []
        for _ in range(max(1, RUNS // 2) if ONLY in ("", "memory") else 0):
            kpx_m.append(kpx_memory(full_db))
            ours_m.append(ours_memory(app, standin, SECRETS, invoke if FRESH else None))
            floor_m.append(floor_memory(minimal))
        if not kpx_m:
            return
        how = "added beside it, read in a fresh start" if FRESH else "added through its page, read in the same run"
        print(f"memory with {SECRETS} secrets listed, medians of {len(kpx_m)} runs (MiB; orvanta-ui's secrets {how})")
        print(f"  KeePassXC   PSS {med(kpx_m, 'pss'):7.1f}   private {med(kpx_m, 'private'):7.1f}"
              f"   ({kpx_m[-1]['procs']} processes)")
        print(f"  orvanta-ui  PSS {med(ours_m, 'pss'):7.1f}   private {med(ours_m, 'private'):7.1f}"
              f"   ({ours_m[-1]['procs']} processes, all three windows opened)")
        print(f"  orvanta-ui by process, PSS/private/anonymous: with the sample vault {parts_line([{'parts': r['sample_parts']} for r in ours_m])};"
              f" with {SECRETS} more {parts_line(ours_m)}")
        print(f"  orvanta-ui by process with {SECRETS} more, the popover and quick access hidden again:"
              f" {parts_line([{'parts': r['hidden_parts']} for r in ours_m])}")
        llvm = sorted({k for r in ours_m for k, x in r["parts"].items() if x.get("llvm")})
        print(f"  orvanta-ui processes mapping Mesa's LLVM: {', '.join(llvm) if llvm else 'none'}")
        print(f"  PSS ratio {med(ours_m, 'pss') / med(kpx_m, 'pss'):.2f} (target <= 2)")
        print(f"  a minimal WebKitGTK window with orvanta-ui's drawing settings, empty page: PSS {med(floor_m, 'pss'):.1f}"
              f" ({parts_line(floor_m)}), ratio {med(floor_m, 'pss') / med(kpx_m, 'pss'):.2f}:"
              " the floor of drawing with the system web view")
        print(f"  orvanta-ui private memory per 1,000 secrets {med(ours_m, 'per_1000'):.1f} MiB (target <= 8)")
        # Private memory counts library pages no other process maps at the
        # moment, so it moves with whatever else runs; the heaps do not.
        print(f"  orvanta-ui anonymous memory per 1,000 secrets {med(ours_m, 'anon_per_1000'):.1f} MiB"
              " (the same figure for the heaps alone, steadier between runs)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
