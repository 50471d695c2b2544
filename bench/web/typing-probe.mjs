// What one keystroke costs on the page's screens where a person types most,
// run inside a page that shows the front end (the body of an async function;
// it answers JSON text). The passphrase is typed into the window's own form,
// never into the page: bench/shell/unlock_typing.py times that one.
//   - "add": the add-secret sheet, opened over the secrets workspace with the
//     frame's new-secret shortcut, a login picked; Name, Purpose, Password;
//   - "field": the secret page's field editor ("Add field" on the first
//     secret's page); Label, then Value.
// 30 lower-case characters are typed into each field, one key a frame, as a
// person types: keydown, the editor's insert-text command (which a typed key
// runs, with its beforeinput and input events), keyup. For each key: `update`, the time from the key's input event
// until React has put the result in the page (the work the key costs the
// page's thread), and `frame`, the time until the next frame.
import { probePrelude } from "./app.mjs";

export const typingScreens = ["add", "field"];

const screenSetup = {
  add: `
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
  const fields = [['Name', () => field('Name'), 'upper'], ['Purpose', () => field('Purpose')], ['Password', () => field('Password')]];`,
  field: `
  location.hash = '#/secrets';
  if (!(await until(() => document.querySelectorAll('.secret-item').length > 0))) return null;
  const first = document.querySelector('.secret-item');
  const name = first.getAttribute('data-name') ?? first.querySelector('.font-mono')?.innerText?.trim();
  location.hash = '#/secrets/' + encodeURIComponent(name);
  const add = () => [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Add field');
  if (!(await until(() => !!add()))) return null;
  add().click();
  const form = () => [...document.querySelectorAll('form')].find((f) => f.querySelectorAll('input').length >= 3);
  if (!(await until(() => !!form()))) return null;
  const fields = [['Label', () => form().querySelectorAll('input')[0]], ['Value', () => form().querySelectorAll('input')[2]]];`,
};

/** The probe's body for one of `typingScreens`. */
export function typingProbe(screen = "add") {
  return `${probePrelude}
  ${screenSetup[screen]}
  const keys = {};
  for (const [label, find, check] of fields) {
    const input = find();
    if (!input) return null;
    input.focus();
    const typed = 'abcdefghijklmnopqrstuvwxyzabcd';
    keys[label] = [];
    for (let i = 1; i <= typed.length; i++) {
      await frame();
      const k0 = performance.now();
      input.dispatchEvent(new KeyboardEvent('keydown', { key: typed[i - 1], bubbles: true }));
      // The editor's insert-text command, which a typed key runs: it fires beforeinput and input
      // as a key does. Setting the value from script would not do: WebKit repaints its whole
      // view when script changes the focused field's value, which a key never does.
      document.execCommand('insertText', false, typed[i - 1]);
      input.dispatchEvent(new KeyboardEvent('keyup', { key: typed[i - 1], bubbles: true }));
      // React renders a discrete event's update before the microtasks queued after it.
      await null;
      await null;
      const update = performance.now() - k0;
      await frame();
      keys[label].push({ update, frame: performance.now() - k0 });
    }
    if (check === 'upper' && input.value !== typed.toUpperCase()) return null;
    if (!check && input.value !== typed) return null;
  }
  return JSON.stringify({ secrets: document.querySelectorAll('.secret-item').length, keys });`;
}

const stat = (xs) => ({ median: xs[Math.floor(xs.length / 2)], p95: xs[Math.floor(xs.length * 0.95)], max: xs[xs.length - 1] });

/** Median and p95 of a screen's keys over several probe runs, all its fields together and per field. */
export function typingFigures(runs) {
  const pick = (all, k) => all.map((x) => x[k]).sort((a, b) => a - b);
  const of = (all) => ({ keys: all.length, update: stat(pick(all, "update")), frame: stat(pick(all, "frame")) });
  const fields = Object.fromEntries(Object.keys(runs[0].keys).map((f) => [f, of(runs.flatMap((r) => r.keys[f]))]));
  return { all: of(runs.flatMap((r) => Object.values(r.keys).flat())), fields };
}

const ms = (x) => `${x.toFixed(1)} ms`;

/** Prints a screen's figures: in the application beside headless Chromium's (either may be missing). */
export function typingTable(screen, label, app, chromium) {
  console.log(`${label}, one keystroke (page work = the key's own work; frame = from the key to the next frame; median / p95):`);
  const row = (name, f) => console.log(`  ${name.padEnd(34)} ${f ? `page work ${ms(f.update.median)} / ${ms(f.update.p95)}; frame ${ms(f.frame.median)} / ${ms(f.frame.p95)} (${f.keys} keys)` : "no measurement"}`);
  for (const [where, figs] of [["in the application", app], ["headless Chromium", chromium]]) {
    if (figs === undefined) continue;
    row(where, figs?.all);
    if (figs) for (const [field, f] of Object.entries(figs.fields)) row(`  ${field}`, f);
  }
  // One frame at 60 Hz; a loaded machine stretches the tail: read it with the load printed below.
  if (app) console.log(`  target: at most one frame (16.7 ms) from a key to the next frame in the application (median): ${app.all.frame.median <= 16.7 ? "met" : "NOT met"}`);
}
