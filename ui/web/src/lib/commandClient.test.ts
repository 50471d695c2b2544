import { beforeEach, describe, expect, it } from "vitest";
import { commandError, installShell, type FakeShell } from "../test/fakeShell";
import { commandClient as c, forgetHeldLists } from "./commandClient";

let shell: FakeShell;
beforeEach(() => {
  shell = installShell(new Proxy({}, { get: () => () => null }) as Record<string, () => null>);
});

async function sent(run: () => Promise<unknown>) {
  await run();
  expect(shell.calls).toHaveLength(1);
  return shell.calls[0];
}

describe("command client", () => {
  it("has one function for each of the 112 commands, each named after its command", async () => {
    const names = new Set<string>();
    for (const fn of Object.values(c)) {
      shell.calls = [];
      // Every function can be called with loose arguments: the table below checks the shapes.
      await (fn as (...a: unknown[]) => Promise<unknown>)({ name: "n", fields: [] }, "x", "y", "z");
      names.add(shell.calls[0].cmd);
    }
    expect(Object.keys(c)).toHaveLength(112);
    expect(names.size).toBe(112);
    for (const [fnName] of Object.entries(c)) {
      shell.calls = [];
      await (c as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[fnName]({ name: "n", fields: [] }, "x", "y", "z");
      const camel = shell.calls[0].cmd.replace(/_([a-z])/g, (_m, ch: string) => ch.toUpperCase());
      expect(fnName).toBe(camel);
    }
  });

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["list_secrets default", () => c.listSecrets(), "list_secrets", { scope: null, withDigest: true, known: null }],
    ["audit_log defaults", () => c.auditLog(), "audit_log", { limit: 50, offset: 0 }],
    ["export_audit default limit", () => c.exportAudit("csv", "/tmp/a.csv"), "export_audit", { format: "csv", dest: "/tmp/a.csv", limit: 10000 }],
    ["import_preview default format", () => c.importPreview("/x"), "import_preview", { path: "/x", format: null }],
    ["import_preview in rows", () => c.importPreview("/x", "1pux", "rows"), "import_preview", { path: "/x", format: "1pux", layout: "rows" }],
    ["reveal_secret defaults", () => c.revealSecret("n", "Reveal n", false), "reveal_secret",
      { name: "n", reason: "Reveal n", copyToClipboard: false, acknowledgedScreenCapture: false, field: null, liveOnly: false }],
    ["breach_check without names", () => c.breachCheck(), "breach_check", { names: null }],
    ["approval_decide", () => c.approvalDecide({ requestId: "r", approve: true }), "approval_decide",
      { requestId: "r", approve: true, ttlSecs: null, once: false }],
    ["add_secret_with_fields with gen", () => c.addSecretWithFields({
      name: "n", kind: "login", value: "ignored", gen: { length: 20 }, fields: [{ slug: "username", kind: "text", value: "me" }], neverReveal: false,
    }), "add_secret_with_fields", {
      name: "n", kind: "login", scope: null, purpose: null, value: null,
      generate: { style: null, length: 20, lowercase: null, uppercase: null, digits: null, symbols: null, words: null },
      fields: [{ slug: "username", kind: "text", label: null, value: "me" }], neverReveal: false, metadata: null,
    }],
    ["add_secret_with_fields with value", () => c.addSecretWithFields({ name: "n", kind: "env", value: "v", fields: [], neverReveal: true, metadata: { tags: ["a"] } }),
      "add_secret_with_fields", { name: "n", kind: "env", scope: null, purpose: null, value: "v", generate: null, fields: [], neverReveal: true, metadata: { tags: ["a"] } }],
    ["generate_and_replace without spec", () => c.generateAndReplaceSecretValue("n"), "generate_and_replace_secret_value",
      { name: "n", length: null, lowercase: null, uppercase: null, digits: null, symbols: null, style: null, words: null }],
    ["set_secret_field", () => c.setSecretField({ name: "n", field: "f", kind: "text", value: "v" }), "set_secret_field",
      { name: "n", field: "f", kind: "text", label: null, value: "v" }],
    ["edit_secret_field", () => c.editSecretField({ name: "n", field: "f", newLabel: "L" }), "edit_secret_field",
      { name: "n", field: "f", newName: null, newKind: null, newLabel: "L", clearLabel: false }],
    ["set_rotation clear", () => c.setRotation({ name: "n", intervalDays: 30, clear: true }), "set_rotation", { name: "n", intervalDays: null, clear: true }],
    ["set_rotation interval", () => c.setRotation({ name: "n", intervalDays: 30 }), "set_rotation", { name: "n", intervalDays: 30, clear: false }],
    ["update_secret_metadata three-way", () => c.updateSecretMetadata({ name: "n", notes: null, tier: "paid" }), "update_secret_metadata",
      { name: "n", addTags: [], removeTags: [], notes: null, clearNotes: true, env: null, clearEnv: false, tier: "paid", clearTier: false }],
    ["edit_secret_basics three-way", () => c.editSecretBasics({ name: "n", purpose: "p", scope: null }), "edit_secret_basics",
      { name: "n", purpose: "p", clearPurpose: false, scope: null, clearScope: true }],
    ["secret_merge_field", () => c.secretMergeField({ source: "a", target: "b", field: "f", kind: "text" }), "secret_merge_field",
      { source: "a", sourceField: null, target: "b", field: "f", kind: "text", label: null, consume: false }],
    ["backup_export", () => c.backupExport({ dest: "/d", backupPassphrase: "p", reason: "r" }), "backup_export",
      { dest: "/d", backupPassphrase: "p", force: false, reason: "r" }],
    ["pair_init_start", () => c.pairInitStart({ relayUrl: "u", sessionId: "s" }), "pair_init_start", { relayUrl: "u", sessionId: "s", force: false }],
    ["pair_accept_start", () => c.pairAcceptStart({ pairingCode: "c", force: true }), "pair_accept_start", { pairingCode: "c", force: true }],
    ["sync_configure", () => c.syncConfigure({ bearerToken: "t" }), "sync_configure",
      { relayUrl: null, clearRelayUrl: false, bearerToken: "t", clearBearerToken: false }],
    ["first_run_commit", () => c.firstRunCommit({ passphrase: "p", unlockMethod: "keystore" }), "first_run_commit",
      { passphrase: "p", unlockMethod: "keystore", firstSecret: null }],
    ["vault_unlock by Touch ID", () => c.vaultUnlock(null, true), "vault_unlock", { passphrase: null, useTouchid: true }],
    ["rotation_due", () => c.rotationDue(0), "rotation_due", { withinDays: 0 }],
    ["vault_status", () => c.vaultStatus(), "vault_status", {}],
  ])("%s", async (_name, run, cmd, args) => {
    const call = await sent(run);
    expect(call.cmd).toBe(cmd);
    expect(call.args).toEqual(args);
    if (cmd === "reveal_secret") expect(Object.keys(call.args)).toEqual(Object.keys(args));
  });

  it("resolves with nothing for commands whose result no screen uses, and passes rejections through", async () => {
    shell.handlers = { vault_lock: () => null, vault_status: () => { throw { code: "x", kind: "local", message: "m" }; } };
    await expect(c.vaultLock()).resolves.toBeUndefined();
    await expect(c.vaultStatus()).rejects.toEqual({ code: "x", kind: "local", message: "m" });
  });

  describe("the list of secrets held for polls", () => {
    // A shell that answers as the application's does: the list with its
    // digest, or "unchanged" when the caller holds that digest.
    let vault: { name: string }[];
    let version: number;
    let fail: unknown;
    beforeEach(() => {
      forgetHeldLists();
      vault = [{ name: "a" }];
      version = 1;
      fail = null;
      shell.handlers = {
        list_secrets: (args) => {
          if (fail) throw fail;
          const digest = `d${version}:${String(args.scope)}`;
          return args.known === digest ? { digest, unchanged: true } : { digest, secrets: vault.map((s) => ({ ...s })) };
        },
      };
    });

    it("gives every caller the same array while the vault does not change, and the new list when it does", async () => {
      const first = await c.listSecrets();
      expect(first).toEqual([{ name: "a" }]);
      expect(Object.isFrozen(first)).toBe(true);
      expect(await c.listSecrets()).toBe(first);
      expect(shell.callsOf("list_secrets").map((a) => a.known)).toEqual([null, "d1:null"]);
      // Each scope holds its own list.
      expect(await c.listSecrets("github:web")).not.toBe(first);
      expect(shell.callsOf("list_secrets")[2].known).toBeNull();

      vault = [{ name: "a" }, { name: "b" }];
      version = 2;
      const second = await c.listSecrets();
      expect(second).toEqual([{ name: "a" }, { name: "b" }]);
      expect(await c.listSecrets()).toBe(second);
    });

    it("lets the held list go on a failed call and on a lock", async () => {
      await c.listSecrets();
      fail = commandError("locked");
      await expect(c.listSecrets()).rejects.toEqual(commandError("locked"));
      fail = null;
      await c.listSecrets();
      expect(shell.callsOf("list_secrets").map((a) => a.known)).toEqual([null, "d1:null", null]);
      forgetHeldLists();
      await c.listSecrets();
      expect(shell.callsOf("list_secrets").at(-1)!.known).toBeNull();
    });

    it("asks for the whole list when the held one went while an answer of unchanged was on its way", async () => {
      const first = await c.listSecrets();
      let arrive!: () => void;
      const answered = shell.handlers.list_secrets;
      shell.handlers.list_secrets = async (args) => {
        const a = answered(args);
        await new Promise<void>((r) => { arrive = r; });
        shell.handlers.list_secrets = answered;
        return a;
      };
      const pending = c.listSecrets();
      await waitUntil(() => arrive !== undefined);
      forgetHeldLists();
      arrive();
      const again = await pending;
      expect(again).toEqual(first);
      expect(again).not.toBe(first);
      expect(shell.callsOf("list_secrets").map((a) => a.known)).toEqual([null, "d1:null", null]);
    });
  });
});

async function waitUntil(ok: () => boolean) {
  while (!ok()) await new Promise((r) => setTimeout(r, 0));
}

describe("reads polled by several parts of a page", () => {
  it("share one call within a task, and ask anew in a later one", async () => {
    let pending = [{ id: "a" }];
    const shell = installShell({ pending_approvals: () => pending, pending_reveal_requests: () => [] });
    const [badge, page] = await Promise.all([c.pendingApprovals(), c.pendingApprovals()]);
    expect(shell.callsOf("pending_approvals")).toHaveLength(1);
    expect(page).toBe(badge);
    // A reload after a decision, in a later task, sees the new state.
    pending = [];
    expect(await c.pendingApprovals()).toEqual([]);
    expect(shell.callsOf("pending_approvals")).toHaveLength(2);
  });

  it("share the health scan between the frame's badge and the health screen", async () => {
    const shell = installShell({ secret_health_scan: () => ({ checked: 2, findings: [{ detector: "template_gap" }] }) });
    const [badge, page] = await Promise.all([c.secretHealthScan(), c.secretHealthScan()]);
    expect(shell.callsOf("secret_health_scan")).toHaveLength(1);
    expect(page).toBe(badge);
    expect(Object.isFrozen(page.findings)).toBe(true);
    // A repair's check, in a later task, scans again.
    await c.secretHealthScan();
    expect(shell.callsOf("secret_health_scan")).toHaveLength(2);
  });
});
