// What one keystroke costs in the add-secret form, run inside a page that shows
// the front end (the body of an async function; it answers JSON text): the
// form is opened over the secrets workspace with the frame's new-secret
// shortcut, a login is picked, and 30 lower-case characters are typed into
// each of Name, Purpose and the value, one key a frame, as a person types.
// For each key: `update`, the time from the key's input event until React has
// put the result in the page (the work the key costs the page's thread), and
// `frame`, the time until the next frame.
import { probePrelude } from "./app.mjs";
export const typingProbe = `${probePrelude}
  location.hash = '#/secrets';
  if (!(await until(() => document.querySelectorAll('.secret-item').length > 0))) return null;
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }));
  const login = () => [...document.querySelectorAll('dialog[open] button')].find((b) => b.querySelector('span span')?.innerText === 'Login');
  if (!(await until(() => !!login()))) return null;
  login().click();
  const field = (text) => {
    const l = [...document.querySelectorAll('dialog[open] label')].find((x) => x.innerText.trim().startsWith(text));
    return l ? document.getElementById(l.htmlFor) : null;
  };
  if (!(await until(() => !!field('Name')))) return null;
  const keys = {};
  for (const [label, proto] of [['Name', HTMLInputElement], ['Purpose', HTMLInputElement], ['Password', HTMLTextAreaElement]]) {
    const input = field(label);
    if (!input) return null;
    input.focus();
    const setValue = Object.getOwnPropertyDescriptor(proto.prototype, 'value').set;
    const typed = 'abcdefghijklmnopqrstuvwxyzabcd';
    keys[label] = [];
    for (let i = 1; i <= typed.length; i++) {
      await frame();
      const k0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: typed[i - 1], bubbles: true }));
      setValue.call(input, input.value + typed[i - 1]);
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: typed[i - 1], inputType: 'insertText' }));
      input.dispatchEvent(new KeyboardEvent('keyup', { key: typed[i - 1], bubbles: true }));
      // React renders a discrete event's update before the microtasks queued after it.
      await null;
      await null;
      const update = performance.now() - k0;
      await frame();
      keys[label].push({ update, frame: performance.now() - k0 });
    }
    if (label === 'Name' && input.value !== typed.toUpperCase()) return null;
  }
  return JSON.stringify({ secrets: document.querySelectorAll('.secret-item').length, keys });`;

/** The figures of several probe runs, per field. */
export function typingSummary(label, runs) {
  console.log(`Add-secret form, one keystroke (${label}, ${runs.length} runs):`);
  let worstMedian = 0;
  let worstP95 = 0;
  for (const field of Object.keys(runs[0].keys)) {
    const all = runs.flatMap((r) => r.keys[field]);
    const pick = (k) => all.map((x) => x[k]).sort((a, b) => a - b);
    const stat = (xs) => `median ${xs[Math.floor(xs.length / 2)].toFixed(1)} ms, p95 ${xs[Math.floor(xs.length * 0.95)].toFixed(1)} ms, max ${xs[xs.length - 1].toFixed(1)} ms`;
    const update = pick("update");
    worstMedian = Math.max(worstMedian, update[Math.floor(update.length / 2)]);
    worstP95 = Math.max(worstP95, update[Math.floor(update.length * 0.95)]);
    console.log(`  ${field.padEnd(9)} (${all.length} keys): page work ${stat(update)}; to the next frame ${stat(pick("frame"))}`);
  }
  // A loaded machine stretches the tail: read the p95 with the load printed below.
  console.log(`  target: a key's work well under one 16 ms frame (median at most 8 ms, p95 at most 16 ms in every field): ` +
    `${worstMedian <= 8 && worstP95 <= 16 ? "met" : "NOT met"}`);
}
