// The secrets workspace's measurement, run inside a page that shows the front
// end: the time from the route change to the first rows of the list, then,
// for each keystroke typed into its filter box (and deleted again), the time
// until React has put the updated list in the page (`update`) and until the
// next frame (`frame`). The body of an async function; it answers JSON text.
import { probePrelude } from "./app.mjs";
import { cpus, loadavg } from "node:os";

export const workspaceProbe = `${probePrelude}
  // Start from another screen, so that the list is built afresh.
  location.hash = '#/';
  if (!(await until(() => !document.querySelector('.secret-item')))) return null;
  await frame();
  const t0 = performance.now();
  location.hash = '#/secrets';
  if (!(await until(() => document.querySelectorAll('.secret-item').length > 0))) return null;
  await frame();
  const first = performance.now() - t0;
  const input = document.getElementById('secrets-search-input');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const keys = [];
  let text = '';
  for (const ch of [...'BENCH_01', ...'<<<<<<<<', ...'prod', '<', '<', '<', '<']) {
    text = ch === '<' ? text.slice(0, -1) : text + ch;
    await frame();
    const k0 = performance.now();
    setValue.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // React renders a discrete event's update before the microtasks queued after it.
    await null;
    await null;
    const update = performance.now() - k0;
    await frame();
    keys.push({ update, frame: performance.now() - k0 });
  }
  return JSON.stringify({ first, rows: document.querySelectorAll('.secret-item').length, keys });`;

/** The figures of several probe runs. */
export function keystrokeSummary(label, runs) {
  const all = runs.flatMap((r) => r.keys);
  const pick = (k) => all.map((x) => x[k]).sort((a, b) => a - b);
  const stat = (xs) => `median ${xs[Math.floor(xs.length / 2)].toFixed(1)} ms, p95 ${xs[Math.floor(xs.length * 0.95)].toFixed(1)} ms, max ${xs[xs.length - 1].toFixed(1)} ms`;
  const firsts = runs.map((r) => r.first).sort((a, b) => a - b);
  const update = pick("update");
  console.log(`Secrets workspace (${label}, ${runs.length} runs): first render median ${firsts[Math.floor(firsts.length / 2)].toFixed(1)} ms ` +
    `(min ${firsts[0].toFixed(1)}, max ${firsts[firsts.length - 1].toFixed(1)}); ${runs[0].rows} rows in the page out of the list`);
  console.log(`  keystroke to updated list (${all.length} keystrokes): ${stat(update)}; to the next frame: ${stat(pick("frame"))}`);
  console.log(`  machine load while measuring: ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  console.log(`  target: an update within one 16 ms frame: ${update[Math.floor(update.length * 0.95)] <= 16 ? "met" : "NOT met"} (p95)`);
}
