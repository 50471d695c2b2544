#!/usr/bin/env node
// The secrets workspace's filter, inside two builds of the application side
// by side: each round runs the workspace probe once in every harness build
// named, alternating their order, so that all of them see the same machine
// load. Each run starts a fresh stand-in daemon and adds the generated secrets
// through the application.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web/workspace-pair.mjs \
//     --standin build/release/tests/support/zelk-standin --rounds 10 [--secrets 3000] OLD_HARNESS NEW_HARNESS
//
// Copy the harness build (build/release/tests/shell/orvanta-ui-harness) aside
// before changing the front end: the front end is built into the program.
import { loadavg } from "node:os";
import { probeInApp } from "./app.mjs";
import { keystrokeSummary, workspaceProbe } from "./workspace-probe.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args.splice(args.indexOf(name), 2)[1] : fallback);
const standin = option("--standin", null);
const rounds = Number(option("--rounds", "10"));
const secrets = Number(option("--secrets", "3000"));
const apps = args;
if (!standin || apps.length === 0 || !process.env.DISPLAY) {
  console.log("usage: workspace-pair.mjs --standin PATH [--rounds N] [--secrets N] HARNESS... (needs an X display)");
  process.exit(2);
}
const results = new Map(apps.map((a) => [a, []]));
const loads = [];
for (let i = 0; i < rounds; i += 1) {
  for (const app of i % 2 === 0 ? apps : [...apps].reverse()) {
    const r = await probeInApp(app, standin, secrets, workspaceProbe);
    loads.push(loadavg()[0]);
    if (r !== null) results.get(app).push(r);
  }
}
for (const [app, runs] of results) {
  if (runs.length) keystrokeSummary(app, runs);
  else console.log(`${app}: no measurement`);
}
console.log(`machine load over the rounds: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
