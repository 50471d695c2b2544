// Runs the application (the GUI test harness build of orvanta-ui) for the
// web benchmarks: a fresh home folder and session bus, optionally a fresh
// stand-in daemon with its sample vault, and JavaScript run in the main
// window's page through the harness's control interface.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the application (`appPath`) with a fresh home folder and session bus (and, with
// `standin`, a fresh stand-in daemon with its sample vault), hands `measure`
// a function that runs JavaScript in the main window's page, and tears it all
// down again. The answer is whatever `measure` returns.
export async function withApp(appPath, standin, measure) {
  const home = mkdtempSync(join(tmpdir(), "orvanta-web-app-"));
  spawnSync("mkdir", ["-p", join(home, ".zelk"), join(home, "data"), join(home, "cache"), join(home, "config")]);
  writeFileSync(join(home, ".zelk", "install.json"), "{}");
  const socket = join(home, standin ? "zelk.sock" : "no-daemon.sock");
  const daemon = standin ? spawn(standin, ["--socket", socket, "--sample"], { stdio: "ignore", env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } }) : null;
  const bus = spawn("/usr/bin/dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
  });
  if (daemon) {
    const end = Date.now() + 20_000;
    while (!existsSync(socket) && Date.now() < end) await sleep(50);
  }
  const env = {
    ...process.env, HOME: home, ZELK_SOCKET: socket, DBUS_SESSION_BUS_ADDRESS: address,
    XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
    MESA_SHADER_CACHE_DISABLE: "true", ASAN_OPTIONS: "detect_leaks=0",
  };
  const app = spawn(appPath, [], { env, stdio: "ignore" });
  const evalJs = (body) => {
    const r = spawnSync("gdbus", ["call", "--session", "--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
      "--method", "com.orvanta.ui.TestControl.Eval", "main", body], { env, encoding: "utf8", timeout: 30_000 });
    const m = /^\('(.*)',\)$/s.exec((r.stdout ?? "").trim());
    return m ? m[1] : null;
  };
  let value = null;
  try {
    value = await measure(evalJs);
  } finally {
    app.kill("SIGKILL");
    bus.kill("SIGTERM");
    daemon?.kill("SIGTERM");
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
  return value;
}

// Polls `body` until it answers something other than null (or a minute passes).
export async function until(evalJs, body) {
  const end = Date.now() + 60_000;
  while (Date.now() < end) {
    const v = evalJs(body);
    if (v !== null && v !== "null") return v;
    await sleep(100);
  }
  return null;
}


// Adds generated secrets BENCH_<from>..BENCH_<to - 1> through the application's own add command.
export const addGenerated = (from, to) => `
  const names = Array.from({ length: ${to - from} }, (_, i) => 'BENCH_' + String(${from} + i).padStart(5, '0'));
  for (let i = 0; i < names.length; i += 25) {
    await Promise.all(names.slice(i, i + 25).map((name, j) => window.__orvanta.invoke('add_secret', {
      name, kind: ['api_key', 'token', 'password'][j % 3], scope: null, purpose: 'Secret ' + name, value: 'v-' + name, neverReveal: false })));
  }
  return true;`;

// The helpers every in-page probe starts with: `frame()` waits for the next
// frame, `until(done, ms)` polls `done` once a frame until it holds (false
// when `ms` passed first).
export const probePrelude = `
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const until = async (done, ms = 120000) => {
    const end = performance.now() + ms;
    while (!done()) {
      if (performance.now() > end) return false;
      await frame();
    }
    return true;
  };`;

// Runs `probe` (the body of an async function answering JSON text) in the
// unlocked application against the stand-in's sample vault plus `extra`
// generated secrets; its parsed answer, or null.
export function probeInApp(appPath, standinPath, extra, probe) {
  return withApp(appPath, standinPath, async (evalJs) => {
    if (await until(evalJs, "return document.readyState === 'complete' && document.body.innerText.includes('Unlocked') ? true : null;") === null) return null;
    for (let from = 0; from < extra; from += 500) {
      if (evalJs(addGenerated(from, Math.min(extra, from + 500))) !== "true") return null;
    }
    const r = evalJs(probe);
    if (r === null || r === "null") return null;
    // The page answers JSON text, which the control interface hands back as a JSON string.
    const once = JSON.parse(r.replace(/\\\\/g, "\\"));
    return typeof once === "string" ? JSON.parse(once) : once;
  });
}
