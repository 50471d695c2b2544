#!/usr/bin/env node
// The cost of a keystroke on the page's screens where a person types (the
// add-secret sheet, the field editor), measured in headless Chromium against
// the stand-in shell (mock-shell.js) with the sample vault and with a
// generated vault of --count N secrets (3,000 by default):
//
//   node bench/web/typing.mjs [--runs N] [--count N] [--screens add,field] [--app PATH --standin PATH] [--app-only]
//
// The passphrase is typed into the main window's own unlock form, which the
// page does not hold: bench/shell/unlock_typing.py times that one.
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
import { typingFigures, typingProbe, typingScreens, typingTable } from "./typing-probe.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../ui/web");
const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) || fallback : fallback);
const runs = opt("--runs", 5);
const count = opt("--count", 3000);
const path = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : null);
const appPath = path("--app");
const standinPath = path("--standin");
const asked = path("--screens")?.split(",") ?? typingScreens;
for (const screen of asked.filter((s) => !typingScreens.includes(s))) {
  console.log(screen === "unlock"
    ? "Unlock form: the window's own form, not the page's: run bench/shell/unlock_typing.py"
    : `No typing screen "${screen}" (${typingScreens.join(", ")})`);
}
const screens = asked.filter((s) => typingScreens.includes(s));
const vaults = [["sample vault", 0], [`${count} secrets`, count]];
const screenName = { add: "Add-secret sheet", field: "Field editor" };

// Figures per vault and screen: app[vault][screen] and chromium[vault][screen]
// (null: no measurement; undefined: not run).
const app = {};
const chrome = {};
const figures = (results) => (results.length ? typingFigures(results) : null);

// Inside the application: the sample vault plus `extra` generated secrets.
if (appPath && standinPath) {
  if (!existsSync(appPath) || !existsSync(standinPath) || !process.env.DISPLAY) {
    console.log("Typing in the application: skipped (needs --app and --standin paths and an X display)");
  } else {
    for (const [label, extra] of vaults) {
      app[label] = {};
      for (const screen of screens) {
        const results = [];
        for (let i = 0; i < runs; i++) {
          const r = await probeInApp(appPath, standinPath, extra, typingProbe(screen));
          if (r !== null) results.push(r);
        }
        app[label][screen] = figures(results);
      }
    }
  }
}
const report = () => {
  for (const [label] of vaults) {
    for (const screen of screens) typingTable(screen, `${screenName[screen]}, ${label}`, app[label]?.[screen], chrome[label]?.[screen]);
  }
  console.log(`  machine load while measuring: ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
};

const chromium = args.includes("--app-only") ? null : ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
if (!chromium) {
  if (!args.includes("--app-only")) console.log("Typing in headless Chromium: skipped (no chromium; `apt-get install chromium`)");
  report();
  process.exit(0);
}

const root = mkdtempSync(join(tmpdir(), "orvanta-typing-"));
const dist = join(root, "dist");
const built = spawnSync("npm", ["run", "--silent", "build", "--", "--outDir", dist, "--emptyOutDir"], { cwd: web, stdio: ["ignore", "ignore", "inherit"] });
if (built.status !== 0) process.exit(built.status ?? 1);
copyFileSync(join(here, "mock-shell.js"), join(dist, "mock-shell.js"));
for (const screen of screens) {
  writeFileSync(join(dist, `typing-probe-${screen}.js`),
    `window.addEventListener("load", async () => { const r = await (async () => { ${typingProbe(screen)} })(); console.log("orvanta-typing-probe " + r); });`);
  const html = readFileSync(join(dist, "index.html"), "utf8")
    .replace("<title>Orvanta</title>", `<title>Orvanta</title>\n    <script src="./mock-shell.js"></script>\n    <script src="./typing-probe-${screen}.js"></script>`);
  writeFileSync(join(dist, `typing-${screen}.html`), html);
}

const { server, port } = await serveFolder(dist);

function once(screen, query) {
  return new Promise((resolve) => {
    const profile = mkdtempSync(join(tmpdir(), "orvanta-typing-profile-"));
    const child = spawn(chromium, [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-default-apps", "--disable-sync", "--enable-logging=stderr", "--v=0",
      `--user-data-dir=${profile}`, "--window-size=1280,900", `http://127.0.0.1:${port}/typing-${screen}.html?${query}#/`,
    ], { stdio: ["ignore", "ignore", "pipe"], detached: true });
    // Chromium's own children (zygote, renderer, crash handler) write to the
    // profile too: the whole process group goes, so that the profile can go.
    const kill = () => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        child.kill("SIGKILL");
      }
    };
    let value = null;
    let buf = "";
    const timer = setTimeout(kill, 180_000);
    child.stderr.on("data", (d) => {
      buf += d;
      const m = /orvanta-typing-probe (.*?)", source/.exec(buf);
      if (m && value === null) {
        value = m[1];
        kill();
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      setTimeout(() => {
        rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        resolve(value && value !== "null" ? JSON.parse(value.replace(/\\"/g, '"')) : null);
      }, 200);
    });
  });
}

for (const [label, extra] of vaults) {
  chrome[label] = {};
  for (const screen of screens) {
    const query = `scenario=unlocked${extra ? `&count=${extra}` : ""}`;
    const results = [];
    for (let i = 0; i < runs; i++) {
      const r = await once(screen, query);
      if (r !== null) results.push(r);
    }
    chrome[label][screen] = figures(results);
  }
}
report();
server.close();
rmSync(root, { recursive: true, force: true });
