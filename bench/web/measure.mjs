#!/usr/bin/env node
// Measures the built front end: the size of every emitted file (raw and gzip),
// and the time from page load to the first render of the Status screen.
//
//   node bench/web/measure.mjs [--no-build] [--runs N] [--app PATH]
//
// The first-render time is taken inside the application when --app names the
// GUI test harness build of orvanta-ui (for example
// build/dev/tests/shell/orvanta-ui-harness; run under xvfb-run): each run starts
// it with a fresh home folder and a session bus of its own, with no daemon
// (so the Status screen shows the daemon help), and reads the page's start-up
// mark through the harness's control interface. It is also taken in headless
// Chromium (Debian's `chromium`) against a stand-in for the shell's page
// interface (mock-shell.js beside this file), served from a loopback HTTP
// server of this script's own.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../ui/web");
const dist = join(web, "dist");
const args = process.argv.slice(2);
const runs = Number(args[args.indexOf("--runs") + 1]) || 10;
const appPath = args.includes("--app") ? args[args.indexOf("--app") + 1] : null;
const MAIN_BUNDLE_TARGET_GZIP = 250 * 1024;

if (!args.includes("--no-build")) {
  const r = spawnSync("npm", ["run", "build"], { cwd: web, stdio: ["ignore", "ignore", "inherit"] });
  if (r.status !== 0) process.exit(r.status ?? 1);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const files = walk(dist).sort();
console.log(`Emitted files (${files.length}):`);
console.log(`  ${"file".padEnd(44)} ${"raw".padStart(10)} ${"gzip".padStart(10)}`);
let main = null;
let totalRaw = 0;
let totalGzip = 0;
for (const f of files) {
  const raw = readFileSync(f);
  const gz = gzipSync(raw, { level: 9 }).length;
  totalRaw += raw.length;
  totalGzip += gz;
  const rel = relative(dist, f);
  if (/^assets\/index-.*\.js$/.test(rel)) main = { rel, gz };
  console.log(`  ${rel.padEnd(44)} ${kb(raw.length).padStart(10)} ${kb(gz).padStart(10)}`);
}
console.log(`  ${"total".padEnd(44)} ${kb(totalRaw).padStart(10)} ${kb(totalGzip).padStart(10)}`);
if (main) {
  const ok = main.gz < MAIN_BUNDLE_TARGET_GZIP;
  console.log(`Main bundle ${main.rel}: ${kb(main.gz)} gzip (target under ${kb(MAIN_BUNDLE_TARGET_GZIP)}): ${ok ? "met" : "NOT met"}`);
}

function summary(label, times) {
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`First render of the Status screen (${label}, ${times.length} runs): median ${median.toFixed(1)} ms, ` +
    `min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function onceInApp() {
  const home = mkdtempSync(join(tmpdir(), "orvanta-web-app-"));
  spawnSync("mkdir", ["-p", join(home, ".zelk"), join(home, "data"), join(home, "cache"), join(home, "config")]);
  writeFileSync(join(home, ".zelk", "install.json"), "{}");
  const bus = spawn("/usr/bin/dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0]);
    });
  });
  const env = {
    ...process.env, HOME: home, ZELK_SOCKET: join(home, "no-daemon.sock"), DBUS_SESSION_BUS_ADDRESS: address,
    XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"), XDG_CONFIG_HOME: join(home, "config"),
    MESA_SHADER_CACHE_DISABLE: "true", ASAN_OPTIONS: "detect_leaks=0",
  };
  const app = spawn(appPath, [], { env, stdio: "ignore" });
  const evalJs = (body) => {
    const r = spawnSync("gdbus", ["call", "--session", "--dest", "com.orvanta.ui", "--object-path", "/com/orvanta/ui/TestControl",
      "--method", "com.orvanta.ui.TestControl.Eval", "main", body], { env, encoding: "utf8", timeout: 10_000 });
    const m = /^\('(.*)',\)$/s.exec((r.stdout ?? "").trim());
    return m ? m[1] : null;
  };
  let value = null;
  const end = Date.now() + 60_000;
  while (Date.now() < end && value === null) {
    const v = evalJs("const e = performance.getEntriesByName('orvanta:status-rendered')[0]; return e ? e.startTime : null;");
    if (v !== null && v !== "null") value = Number(v);
    else await sleep(100);
  }
  app.kill("SIGKILL");
  bus.kill("SIGTERM");
  await sleep(300);
  rmSync(home, { recursive: true, force: true });
  return value;
}

if (appPath) {
  if (!existsSync(appPath) || !process.env.DISPLAY) {
    console.log("First render in the application: skipped (needs --app PATH to the harness build and an X display)");
  } else {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = await onceInApp();
      if (t !== null) times.push(t);
    }
    if (times.length) summary("inside the application, no daemon", times);
    else console.log("First render in the application: no measurement (the page never reported it)");
  }
}

// First render of the Status screen.
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!chromium) {
  console.log("First render: skipped (no chromium; `apt-get install chromium`)");
  process.exit(0);
}

const root = mkdtempSync(join(tmpdir(), "orvanta-web-bench-"));
for (const f of files) {
  const to = join(root, relative(dist, f));
  spawnSync("mkdir", ["-p", dirname(to)]);
  copyFileSync(f, to);
}
copyFileSync(join(here, "mock-shell.js"), join(root, "mock-shell.js"));
const html = readFileSync(join(root, "index.html"), "utf8").replace("<title>Orvanta</title>", '<title>Orvanta</title>\n    <script src="./mock-shell.js"></script>');
writeFileSync(join(root, "index.html"), html);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".txt": "text/plain" };
const server = createServer((req, res) => {
  const path = decodeURIComponent((req.url ?? "/").split("?")[0]);
  const file = join(root, path === "/" ? "index.html" : path);
  if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const port = server.address().port;

function once() {
  return new Promise((resolve) => {
    const profile = mkdtempSync(join(tmpdir(), "orvanta-web-profile-"));
    const child = spawn(chromium, [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--enable-logging=stderr", "--v=0",
      `--user-data-dir=${profile}`, "--window-size=1280,820",
      `http://127.0.0.1:${port}/index.html?scenario=unlocked#/`,
    ], { stdio: ["ignore", "ignore", "pipe"] });
    let value = null;
    const finish = (v) => {
      if (value === null) value = v;
      clearTimeout(timer);
      child.kill("SIGKILL");
    };
    const timer = setTimeout(() => finish(null), 20_000);
    let buf = "";
    child.stderr.on("data", (d) => {
      buf += d;
      const m = /orvanta-first-render-ms ([0-9.]+)/.exec(buf);
      if (m) finish(Number(m[1]));
    });
    child.on("exit", () => {
      clearTimeout(timer);
      // The browser's helpers may still be writing their profile for a moment.
      setTimeout(() => {
        try {
          rmSync(profile, { recursive: true, force: true });
        } catch {
          // Left in the temporary folder.
        }
        resolve(value);
      }, 200);
    });
  });
}

const times = [];
for (let i = 0; i < runs; i++) {
  const t = await once();
  if (t !== null) times.push(t);
}
server.close();
rmSync(root, { recursive: true, force: true });
if (times.length === 0) {
  console.log("First render: no measurement (the page never reported it)");
  process.exit(1);
}
summary("headless Chromium, stand-in shell", times);
