#!/usr/bin/env node
// The cost of a keystroke in the add-secret form, measured in headless
// Chromium against the stand-in shell (mock-shell.js) with the sample vault
// and with a generated vault of --count N secrets (3,000 by default):
//
//   node bench/web/typing.mjs [--no-build] [--runs N] [--count N] [--app PATH --standin PATH]
//
// The build goes to a temporary folder; Debian's `chromium` runs the page.
// With --app naming the GUI test harness build of orvanta-ui and --standin
// the stand-in daemon program (run under xvfb-run), the same probe
// (typing-probe.mjs) also runs inside the application, against the
// stand-in's sample vault and with --count secrets added to it; there the
// time to the next frame includes WebKit's drawing. (tests/web/trust_gui_test.cpp
// holds the end-to-end check that fast typing lands in the right field.)
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { probeInApp } from "./app.mjs";
import { serveFolder } from "./serve.mjs";
import { typingProbe, typingSummary } from "./typing-probe.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../ui/web");
const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) || fallback : fallback);
const runs = opt("--runs", 5);
const count = opt("--count", 3000);
const path = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const appPath = path("--app");
const standinPath = path("--standin");

// Inside the application: the sample vault plus `extra` generated secrets.
const inApp = (extra) => probeInApp(appPath, standinPath, extra, typingProbe);

if (appPath && standinPath) {
  if (!existsSync(appPath) || !existsSync(standinPath) || !process.env.DISPLAY) {
    console.log("Typing in the application: skipped (needs --app and --standin paths and an X display)");
  } else {
    for (const [label, extra] of [["sample vault", 0], [`${count} secrets added`, count]]) {
      const results = [];
      for (let i = 0; i < runs; i++) {
        const r = await inApp(extra);
        if (r !== null) results.push(r);
      }
      if (results.length) typingSummary(`inside the application, stand-in daemon, ${label}`, results);
      else console.log(`Typing in the application (${label}): no measurement (the form never showed)`);
    }
  }
}

const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!chromium) {
  console.log("Typing: skipped (no chromium; `apt-get install chromium`)");
  process.exit(0);
}

const root = mkdtempSync(join(tmpdir(), "orvanta-typing-"));
const dist = join(root, "dist");
const built = spawnSync("npm", ["run", "--silent", "build", "--", "--outDir", dist, "--emptyOutDir"], { cwd: web, stdio: ["ignore", "ignore", "inherit"] });
if (built.status !== 0) process.exit(built.status ?? 1);
copyFileSync(join(here, "mock-shell.js"), join(dist, "mock-shell.js"));
writeFileSync(join(dist, "typing-probe.js"),
  `window.addEventListener("load", async () => { const r = await (async () => { ${typingProbe} })(); console.log("orvanta-typing-probe " + r); });`);
const html = readFileSync(join(dist, "index.html"), "utf8")
  .replace("<title>Orvanta</title>", '<title>Orvanta</title>\n    <script src="./mock-shell.js"></script>\n    <script src="./typing-probe.js"></script>');
writeFileSync(join(dist, "typing.html"), html);

const { server, port } = await serveFolder(dist);

function once(query) {
  return new Promise((resolve) => {
    const profile = mkdtempSync(join(tmpdir(), "orvanta-typing-profile-"));
    const child = spawn(chromium, [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--enable-logging=stderr", "--v=0",
      `--user-data-dir=${profile}`, "--window-size=1280,900", `http://127.0.0.1:${port}/typing.html?${query}#/`,
    ], { stdio: ["ignore", "ignore", "pipe"] });
    let value = null;
    let buf = "";
    const timer = setTimeout(() => child.kill("SIGKILL"), 180_000);
    child.stderr.on("data", (d) => {
      buf += d;
      const m = /orvanta-typing-probe (.*?)", source/.exec(buf);
      if (m && value === null) {
        value = m[1];
        child.kill("SIGKILL");
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      setTimeout(() => {
        rmSync(profile, { recursive: true, force: true });
        resolve(value && value !== "null" ? JSON.parse(value.replace(/\\"/g, '"')) : null);
      }, 200);
    });
  });
}

for (const [label, query] of [["sample vault", "scenario=unlocked"], [`${count} secrets`, `scenario=unlocked&count=${count}`]]) {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await once(query);
    if (r !== null) results.push(r);
  }
  if (results.length) typingSummary(`headless Chromium, stand-in shell, ${label}`, results);
  else console.log(`Typing (${label}): no measurement (the form never showed)`);
}
console.log(`  machine load while measuring: ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
server.close();
rmSync(root, { recursive: true, force: true });
