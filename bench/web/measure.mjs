#!/usr/bin/env node
// Measures the built front end: the size of every emitted file (raw and gzip),
// the time from page load to the first render of the Status screen, and the
// first render of the secret screens.
//
//   node bench/web/measure.mjs [--no-build] [--runs N] [--app PATH [--standin PATH]]
//
// For example, after `cmake --build --preset dev --target orvanta-ui-harness zelk-standin`:
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/measure.mjs --runs 5 \
//     --app build/dev/tests/shell/orvanta-ui-harness --standin build/dev/tests/support/zelk-standin
//
// The first-render time is taken inside the application when --app names the
// GUI test harness build of orvanta-ui (for example
// build/dev/tests/shell/orvanta-ui-harness; run under xvfb-run): each run starts
// it with a fresh home folder and a session bus of its own, with no daemon
// (so the Status screen shows the daemon help), and reads the page's start-up
// mark through the harness's control interface.
//
// With --standin naming the stand-in daemon program (zelk-standin), each run
// instead starts the application against a fresh stand-in serving its sample
// vault, adds a login with 50 fields through the application's own commands,
// and times, inside the page, the first visit of that secret's page (from the
// route change until all 50 fields are on screen) and of the add-secret form
// (until its kind picker is on screen). Both include the daemon round trips
// and the loading of any code split from the main bundle.
//
// With --workspace N the script measures the secrets workspace instead: the
// first render of its list and the time from each keystroke in its filter box
// to the updated list, in headless Chromium with N generated secrets served by
// the stand-in shell, and (with --app and --standin) inside the application
// after adding N secrets to the stand-in daemon through the application. One
// list reply of the daemon protocol carries at most 1 MiB, which holds about
// 3,000 secrets of the size generated here; larger N only fit the browser run.
//
// The Status screen's first render is also taken in headless
// Chromium (Debian's `chromium`) against a stand-in for the shell's page
// interface (mock-shell.js beside this file), served from a loopback HTTP
// server of this script's own.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { probeInApp, sleep, until, withApp as withAppAt } from "./app.mjs";
import { serveFolder } from "./serve.mjs";
import { gzipSync } from "node:zlib";
import { keystrokeSummary, workspaceProbe } from "./workspace-probe.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../ui/web");
const dist = join(web, "dist");
const args = process.argv.slice(2);
const runs = Number(args[args.indexOf("--runs") + 1]) || 10;
const appPath = args.includes("--app") ? args[args.indexOf("--app") + 1] : null;
const standinPath = args.includes("--standin") ? args[args.indexOf("--standin") + 1] : null;
// --workspace N: measure the secrets workspace with N secrets instead of the start-up figures.
const workspaceSize = args.includes("--workspace") ? Number(args[args.indexOf("--workspace") + 1]) || 10_000 : 0;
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

function summary(label, times, screen = "the Status screen") {
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`First render of ${screen} (${label}, ${times.length} runs): median ${median.toFixed(1)} ms, ` +
    `min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms`);
}

// The application's runs share their set-up with the other web benchmarks.
const withApp = (standin, measure) => withAppAt(appPath, standin, measure);

function statusOnce() {
  return withApp(null, async (evalJs) => {
    const v = await until(evalJs, "const e = performance.getEntriesByName('orvanta:status-rendered')[0]; return e ? e.startTime : null;");
    return v === null ? null : Number(v);
  });
}

const FIELD_COUNT = 50;
// The login with 50 fields (its username among them), added through the same
// command the add form uses.
const addWideSecret = `
  const fields = Array.from({ length: ${FIELD_COUNT} }, (_, i) => ({
    slug: i === 0 ? 'username' : 'field_' + i, kind: i % 5 === 0 ? 'password' : 'text', label: 'Field ' + (i + 1), value: 'value-' + i }));
  await window.__orvanta.invoke('add_secret_with_fields', { name: 'BENCH_WIDE_LOGIN', kind: 'login', scope: null,
    purpose: 'Fifty fields', value: 'correct-horse-battery', generate: null, fields, neverReveal: false, metadata: null });
  return true;`;
// Milliseconds from running act until ready holds, checked every frame.
const timeAction = (act, ready) => `
  const t0 = performance.now();
  ${act};
  const end = t0 + 30000;
  while (!(${ready})) {
    if (performance.now() > end) return null;
    await new Promise((r) => requestAnimationFrame(r));
  }
  await new Promise((r) => requestAnimationFrame(r));
  return performance.now() - t0;`;
// Milliseconds from a route change until `ready` holds.
const timeRoute = (hash, ready) => timeAction(`location.hash = '${hash}'`, ready);
// The frame's new-secret shortcut, which opens the add form over the secrets workspace.
const newSecretShortcut = "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }))";
const secretPageReady = `document.body.innerText.includes('Field ${FIELD_COUNT}') && document.body.innerText.includes('Field 1')`;
const addFormReady = `[...document.querySelectorAll('dialog[open] button')].some((b) => b.querySelector('span span')?.innerText === 'Login')`;

function secretScreensOnce() {
  return withApp(standinPath, async (evalJs) => {
    if (await until(evalJs, "return document.readyState === 'complete' && document.body.innerText.includes('Unlocked') ? true : null;") === null) return null;
    if (evalJs(addWideSecret) !== "true") return null;
    const page = Number(evalJs(timeRoute("#/secrets/BENCH_WIDE_LOGIN", secretPageReady)));
    evalJs("location.hash = '#/'; return true;");
    await sleep(500);
    const form = Number(evalJs(timeAction(newSecretShortcut, addFormReady)));
    return Number.isFinite(page) && Number.isFinite(form) && page > 0 && form > 0 ? { page, form } : null;
  });
}

// The workspace inside the application: the stand-in's sample vault plus
// generated secrets added through the application's own add command.
const workspaceInAppOnce = (size) => probeInApp(appPath, standinPath, size, workspaceProbe);

if (workspaceSize && appPath && standinPath) {
  if (!existsSync(appPath) || !process.env.DISPLAY) {
    console.log("Secrets workspace in the application: skipped (needs --app PATH to the harness build and an X display)");
  } else {
    const results = [];
    for (let i = 0; i < runs; i++) {
      const r = await workspaceInAppOnce(workspaceSize);
      if (r !== null) results.push(r);
    }
    if (results.length) keystrokeSummary(`inside the application, stand-in daemon with ${workspaceSize} added secrets`, results);
    else console.log(`Secrets workspace in the application: no measurement (the list of ${workspaceSize} secrets never showed)`);
  }
}

if (appPath && !workspaceSize) {
  if (!existsSync(appPath) || !process.env.DISPLAY) {
    console.log("First render in the application: skipped (needs --app PATH to the harness build and an X display)");
  } else if (standinPath) {
    const page = [];
    const form = [];
    for (let i = 0; i < runs; i++) {
      const t = await secretScreensOnce();
      if (t !== null) {
        page.push(t.page);
        form.push(t.form);
      }
    }
    if (page.length) {
      summary("inside the application, stand-in daemon", page, `the secret page with ${FIELD_COUNT} fields`);
      summary("inside the application, stand-in daemon", form, "the add-secret form");
    } else {
      console.log("First render of the secret screens: no measurement (the page never showed them)");
    }
  } else {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const t = await statusOnce();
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

const { server, port } = await serveFolder(root);

// Loads `page` in headless Chromium and answers the first stderr line's value after `marker`.
function chromiumReport(page, marker, limitMs) {
  return new Promise((resolve) => {
    const profile = mkdtempSync(join(tmpdir(), "orvanta-web-profile-"));
    const child = spawn(chromium, [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--enable-logging=stderr", "--v=0",
      `--user-data-dir=${profile}`, "--window-size=1440,900", `http://127.0.0.1:${port}/${page}`,
    ], { stdio: ["ignore", "ignore", "pipe"] });
    let value = null;
    let buf = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), limitMs);
    child.stderr.on("data", (d) => {
      buf += d;
      const m = new RegExp(`${marker} (.*?)", source`).exec(buf);
      if (m && value === null) {
        value = m[1];
        child.kill("SIGKILL");
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      setTimeout(() => {
        try {
          rmSync(profile, { recursive: true, force: true });
        } catch {
          // The browser's helpers may still be writing it: left in the temporary folder.
        }
        resolve(value);
      }, 200);
    });
  });
}

// The workspace with a generated vault in headless Chromium (the stand-in shell answers from memory).
if (workspaceSize) {
  writeFileSync(join(root, "workspace-probe.js"),
    `window.addEventListener("load", async () => { const r = await (async () => { ${workspaceProbe} })(); console.log("orvanta-workspace-probe " + r); });`);
  writeFileSync(join(root, "workspace.html"),
    readFileSync(join(root, "index.html"), "utf8").replace('<script src="./mock-shell.js"></script>', '<script src="./mock-shell.js"></script>\n    <script src="./workspace-probe.js"></script>'));
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await chromiumReport(`workspace.html?scenario=unlocked&count=${workspaceSize}#/`, "orvanta-workspace-probe", 180_000);
    if (r && r !== "null") results.push(JSON.parse(r.replace(/\\"/g, '"')));
  }
  server.close();
  rmSync(root, { recursive: true, force: true });
  if (results.length) keystrokeSummary(`headless Chromium, stand-in shell with ${workspaceSize} secrets`, results);
  else console.log("Secrets workspace in headless Chromium: no measurement");
  process.exit(0);
}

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
