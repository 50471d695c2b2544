// The page's half of the channel (the script the shell puts into every page
// before the page's own), run in Node against a shell of its own that agrees
// keys and opens calls as the desktop shell does. Usage: node page_bridge_test.mjs <page_bridge.js.inc>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const source = readFileSync(process.argv[2], "utf8");
const script = source.slice(source.indexOf('R"JS(') + 5, source.lastIndexOf(')JS"'));
const subtle = globalThis.crypto.subtle;
const label = new TextEncoder().encode("orvanta page channel v1");

const nonce = (direction, n) => {
  const iv = new Uint8Array(12);
  iv[0] = direction;
  new DataView(iv.buffer).setBigUint64(4, BigInt(n));
  return iv;
};

// The shell: takes the first claim of the load, answers a page key that
// carries it with a key of its own and opens each call with the key both
// derive; an "echo" call is answered with its arguments. `refuseClaim` plays
// a load whose claim another script made first.
// "park" and "parkFail" calls are answered as a large answer is: kept under
// a name for the page to fetch once from the scheme (`shell.fetch`).
function fakeShell({ refuseClaim = false } = {}) {
  const shell = { agreed: 0, key: null, claims: [], parked: new Map(), fetches: [] };
  shell.fetch = async (address, options) => {
    shell.fetches.push({ address, options });
    const body = shell.parked.get(address);
    // The scheme's "not found" is a failed load to the page.
    if (body === undefined) throw new TypeError("Load failed");
    shell.parked.delete(address);
    return new Response(body, { headers: { "Content-Type": "application/json" } });
  };
  shell.channel = {
    postMessage: (message) => {
      if (message.key === undefined) {
        shell.claims.push(message.claim);
        return refuseClaim ? Promise.reject(new Error("the page channel: this page load is already claimed"))
          : Promise.resolve(null);
      }
      return agree(message);
    },
  };
  const agree = async ({ claim, key: pageKey }) => {
    assert.equal(claim, shell.claims[0], "the agreement carries the load's claim");
    shell.agreed++;
    const page = Uint8Array.from(Buffer.from(pageKey, "base64"));
    const pair = await subtle.generateKey({ name: "X25519" }, true, ["deriveBits"]);
    const mine = new Uint8Array(await subtle.exportKey("raw", pair.publicKey));
    const peer = await subtle.importKey("raw", page, { name: "X25519" }, false, []);
    const shared = await subtle.deriveBits({ name: "X25519", public: peer }, pair.privateKey, 256);
    const material = await subtle.importKey("raw", shared, "HKDF", false, ["deriveKey"]);
    const salt = new Uint8Array(64);
    salt.set(page);
    salt.set(mine, 32);
    shell.key = await subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt, info: label }, material,
      { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
    return Buffer.from(mine).toString("base64");
  };
  shell.invoke = {
    postMessage: async ({ cmd, n, args }) => {
      const plain = await subtle.decrypt({ name: "AES-GCM", iv: nonce(0, n), additionalData: new TextEncoder().encode(cmd) },
        shell.key, Buffer.from(args, "base64"));
      // The shell's clear answers are the reply's text; WebKit's own failure
      // to deliver a call is the reply's rejection.
      (shell.received ??= []).push(cmd);
      if (cmd === "lost") throw new Error("the page was closed");
      if (cmd === "fail") return JSON.stringify({ err: { code: "vault_locked", kind: "daemon", message: "locked" } });
      if (cmd === "park" || cmd === "parkFail") {
        const address = `orvanta://app/.answer/${n}`;
        shell.parked.set(address, cmd === "park" ? `{"ok":${new TextDecoder().decode(plain)}}`
          : JSON.stringify({ err: { code: "io_error", kind: "io", message: "gone" } }));
        shell.lastParked = address;
        return JSON.stringify({ fetch: address });
      }
      return JSON.stringify({ ok: JSON.parse(new TextDecoder().decode(plain)) });
    },
  };
  return shell;
}

// A page whose engine refuses the first `refusals` X25519 keys it is asked for.
function loadPage(shell, refusals, extra = {}) {
  let asked = 0;
  const engine = {
    ...Object.fromEntries(["exportKey", "importKey", "deriveBits", "deriveKey", "encrypt", "decrypt"].map(
      (m) => [m, (...a) => subtle[m](...a)])),
    generateKey: async (...a) => {
      if (asked++ < refusals) throw new DOMException("The operation failed for an operation-specific reason", "OperationError");
      return subtle.generateKey(...a);
    },
  };
  const window = {
    isSecureContext: true,
    crypto: { subtle: engine, getRandomValues: (a) => globalThis.crypto.getRandomValues(a) },
    webkit: { messageHandlers: { channel: shell.channel, invoke: shell.invoke, ...extra.handlers } },
    fetch: shell.fetch,
    addEventListener: extra.addEventListener ?? (() => {}),
    // A page's channel never keeps Node running.
    MessageChannel: class {
      constructor() {
        const { port1, port2 } = new MessageChannel();
        this.port2 = port2;
        this.port1 = {
          set onmessage(fn) {
            port1.onmessage = fn;
            port1.unref();
          },
        };
      }
    },
  };
  new Function("window", script)(window);
  return { window, asked: () => asked };
}

test("the channel is agreed once a key is made, however many the engine refused first", async () => {
  for (const refusals of [0, 1, 7]) {
    const shell = fakeShell();
    const page = loadPage(shell, refusals);
    assert.deepEqual(await page.window.__orvanta.invoke("echo", { value: "s3cret", n: refusals }),
      { value: "s3cret", n: refusals }, `after ${refusals} refusals`);
    assert.equal(shell.agreed, 1);
    assert.equal(page.asked(), refusals + 1);
  }
});

test("an engine that never makes a key fails every call with its error, and nothing is sent", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, Infinity);
  await assert.rejects(page.window.__orvanta.invoke("echo", {}),
    (e) => e === "The operation failed for an operation-specific reason");
  assert.equal(shell.agreed, 0);
  assert.equal(page.asked(), 8);
});

test("the claim is posted while the bridge runs, before any script of the page could post one", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, 0);
  assert.equal(shell.claims.length, 1);
  assert.match(shell.claims[0], /^[A-Za-z0-9+/]{43}=$/);
  assert.equal(await page.window.__orvanta.ready, null);
  assert.deepEqual(await page.window.__orvanta.invoke("echo", { a: 1 }), { a: 1 });
  assert.equal(shell.claims.length, 1, "one claim per load");
  // Another load claims with a token of its own.
  const again = fakeShell();
  loadPage(again, 0);
  assert.notEqual(again.claims[0], shell.claims[0]);
});

test("a load whose claim the shell refuses agrees nothing and says why", async () => {
  const shell = fakeShell({ refuseClaim: true });
  const page = loadPage(shell, 0);
  assert.equal(await page.window.__orvanta.ready, "the page channel: this page load is already claimed");
  await assert.rejects(page.window.__orvanta.invoke("echo", {}), (e) => e === "the page channel: this page load is already claimed");
  assert.equal(shell.agreed, 0);
});

test("ready gives the engine's reason when it cannot make an X25519 key", async () => {
  const page = loadPage(fakeShell(), Infinity);
  assert.equal(await page.window.__orvanta.ready, "The operation failed for an operation-specific reason");
});

test("input is reported after its handling has run, and the settled question is answered after the reports", async () => {
  const log = [];
  const listeners = {};
  const report = (name) => ({ postMessage: () => log.push(name) });
  const page = loadPage(fakeShell(), 0, {
    handlers: { inputKey: report("key"), inputButton: report("button") },
    addEventListener: (type, fn, capture) => {
      assert.equal(capture, true, type);
      listeners[type] = fn;
    },
  });
  // One task: a key, the text it types, a click; and an event a script made.
  // Buttons count by their pointer events (a disabled control gets no
  // mousedown): a second button pressed and released while the first is
  // held is a pointermove naming it; a plain move, a touch and the back and
  // forward buttons are no button the shell counted.
  const mouse = (button) => ({ isTrusted: true, pointerType: "mouse", button });
  assert.equal(listeners.mousedown, undefined);
  listeners.keydown({ isTrusted: true });
  log.push("text");
  listeners.pointerdown(mouse(0));
  listeners.pointermove(mouse(-1));
  listeners.pointermove(mouse(2));
  listeners.pointermove(mouse(2));
  listeners.pointerup(mouse(0));
  listeners.pointerdown({ isTrusted: true, pointerType: "touch", button: 0 });
  listeners.pointerdown(mouse(3));
  listeners.pointerup({ isTrusted: false, pointerType: "mouse", button: 0 });
  listeners.keydown({ isTrusted: false });
  log.push("task over");
  const answer = page.window.__orvanta.__settled();
  assert.deepEqual(log, ["text", "task over"]);
  assert.equal(await answer, true);
  assert.deepEqual(log, ["text", "task over", "key", "button", "button", "button", "button"]);
});

test("a lock is told while its click is handled, before the click's report and the sealed call, and again once answered", async () => {
  const log = [];
  const listeners = {};
  const report = (name) => ({ postMessage: () => log.push(name) });
  const handlers = { inputButton: report("button"), locking: report("locking"), lockSettled: report("settled") };
  const shell = fakeShell();
  const sent = shell.invoke.postMessage;
  shell.invoke.postMessage = (m) => {
    log.push(`sent ${m.cmd}`);
    return sent(m);
  };
  const page = loadPage(shell, 0, { handlers, addEventListener: (type, fn) => { listeners[type] = fn; } });
  // (The page's task queue keeps Node running only while something else does.)
  const running = setInterval(() => {}, 1000);
  await page.window.__orvanta.ready;
  // The click's task: its pointerup, then the page's handler asking for the lock.
  listeners.pointerup({ isTrusted: true, pointerType: "mouse", button: 0 });
  const locked = page.window.__orvanta.invoke("vault_lock", {});
  assert.deepEqual(log, ["locking"]);
  assert.deepEqual(await locked, {});
  await page.window.__orvanta.__settled();
  assert.deepEqual(log, ["locking", "button", "sent vault_lock", "settled"]);
  // Any other call tells nothing.
  log.length = 0;
  await page.window.__orvanta.invoke("echo", {});
  assert.deepEqual(log, ["sent echo"]);
  // A lock that could not even be sent settles too.
  const broken = loadPage(fakeShell(), Infinity, { handlers });
  await assert.rejects(broken.window.__orvanta.invoke("vault_lock", {}));
  await broken.window.__orvanta.__settled();
  assert.deepEqual(log, ["sent echo", "locking", "settled"]);
  clearInterval(running);
});

test("an error answer and a call WebKit could not deliver each reject with their own text", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, 0);
  await assert.rejects(page.window.__orvanta.invoke("fail", {}),
    (e) => e.code === "vault_locked" && e.message === "locked");
  await assert.rejects(page.window.__orvanta.invoke("lost", {}), (e) => e === "the page was closed");
  assert.deepEqual(await page.window.__orvanta.invoke("echo", { after: true }), { after: true });
});

test("a large answer fetched from the shell gives the caller what a reply would, once", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, 0);
  const rows = "caf\u00e9\tx\n".repeat(50000);
  assert.deepEqual(await page.window.__orvanta.invoke("park", { rows }), { rows });
  assert.deepEqual(shell.fetches.map((f) => [f.address, f.options.cache]), [["orvanta://app/.answer/1", "no-store"]]);
  assert.equal(shell.parked.size, 0, "served once");
  await assert.rejects(page.window.__orvanta.invoke("parkFail", {}), (e) => e.code === "io_error" && e.message === "gone");
  // A page script that replaces fetch later changes nothing for the bridge.
  page.window.fetch = () => Promise.reject(new Error("not the bridge's"));
  assert.deepEqual(await page.window.__orvanta.invoke("park", { after: true }), { after: true });
});

test("an answer the scheme no longer has rejects with a text, and the calls after it go on", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, 0);
  const post = shell.invoke.postMessage;
  shell.invoke.postMessage = async (m) => {
    const reply = await post(m);
    shell.parked.clear();
    return reply;
  };
  await assert.rejects(page.window.__orvanta.invoke("park", {}), (e) => e === "the shell's answer could not be read");
  assert.deepEqual(await page.window.__orvanta.invoke("echo", { after: true }), { after: true });
});

test("the shell hears that the page stopped listening to an event when its last listener goes, once", async () => {
  const shell = fakeShell();
  const page = loadPage(shell, 0);
  const heard = [];
  const bridge = page.window.__orvanta;
  const first = await bridge.listen("vault-activity", (p) => heard.push(["first", p]));
  // The second listens while the first's end is on its way: the event stays listened to.
  const second = bridge.listen("vault-activity", (p) => heard.push(["second", p]));
  first();
  first();
  const stopSecond = await second;
  bridge.__emit("vault-activity", 1);
  await bridge.invoke("echo", {});
  assert.deepEqual(shell.received.filter((c) => c.startsWith("shell:")), ["shell:listen", "shell:listen"]);
  stopSecond();
  bridge.__emit("vault-activity", 2);
  await bridge.invoke("echo", {});
  assert.deepEqual(shell.received.filter((c) => c.startsWith("shell:")), ["shell:listen", "shell:listen", "shell:unlisten"]);
  assert.deepEqual(heard, [["second", 1]]);
});
