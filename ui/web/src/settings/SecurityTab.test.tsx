import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { fallbackReason, SecurityTab, unlockSummary, type UnlockStatus } from "./SecurityTab";
import { renderAt } from "./testing";

const keychain: UnlockStatus = { configured_mode: "keychain", configured_biometric: true, keystore_entry_present: true, biometric_available: true, os: "macos" };
const config = { screen_record_block: false, idle_lock_secs: 900, otp_live_window_secs: 90, breach_check_enabled: false };

function setup(handlers: Record<string, Handler> = {}, onDone = vi.fn()) {
  const shell = installShell({
    unlock_method_status: () => keychain,
    biometrics_capability: () => ({ available: true, kind: "biometrics", reason: null }),
    list_secrets: () => [{ name: "PROD_DB", kind: "database", never_reveal: true }, { name: "OPEN", kind: "env" }],
    get_user_config: () => config,
    set_idle_lock_timeout: () => null,
    set_otp_live_window: () => null,
    set_screen_record_block: () => null,
    set_breach_check_enabled: () => null,
    ...handlers,
  });
  renderAt(<SecurityTab onDone={onDone} />);
  return shell;
}

const group = (name: string) => screen.getByRole("group", { name });
const pressed = (name: string) => within(group(name)).getAllByRole("button").filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent);

beforeEach(() => toast.reset());

describe("unlockSummary", () => {
  const cap = (kind: string, available = true) => ({ available, kind, reason: null });
  it.each([
    ["passphrase-only wins over a present entry", { configured_mode: "no_keychain", keystore_entry_present: true }, cap("biometrics"), "passphraseOnly", "warn"],
    ["recorded keychain with the entry gone", { configured_mode: "keychain", keystore_entry_present: false }, cap("biometrics"), "entryMissing", "bad"],
    ["entry and Touch ID", { keystore_entry_present: true }, cap("biometrics"), "touchId", "good"],
    ["entry and passcode", { keystore_entry_present: true }, cap("passcode"), "passcode", "good"],
    ["entry, probe failed", { keystore_entry_present: true }, cap("none", false), "noLocalAuth", "warn"],
    ["entry, unknown mode, not a Mac", { configured_mode: "unknown", keystore_entry_present: true, os: "linux" }, cap("biometrics"), "noLocalAuth", "warn"],
    ["no entry, mode not recorded", { configured_mode: "unknown", keystore_entry_present: false }, cap("biometrics"), "noEntry", "warn"],
    ["nothing known", { configured_mode: "unknown", keystore_entry_present: null }, null, "unknown", "warn"],
  ])("%s", (_, patch, c, key, level) => {
    expect(unlockSummary({ ...keychain, ...patch } as UnlockStatus, c)).toEqual({ key: `settings.security.unlock.summary.${key}`, level });
  });
});

describe("fallbackReason", () => {
  it.each([
    [commandError("bad_passphrase"), "Stored passphrase doesn't match the vault — type the current one."],
    [commandError("not_found"), "No stored passphrase yet — type the current one."],
    [commandError("locked", "daemon", "vault is locked"), "daemon: vault is locked"],
    ["plain", "plain"],
  ])("%j", (e, text) => expect(fallbackReason(e)).toBe(text));
});

describe("Security tab", () => {
  it("shows the loading card, then the cards with the unlock rows", async () => {
    setup();
    expect(screen.getByText("Reading security state…")).toBeTruthy();
    expect(await screen.findByText("System-password unlock is ready on this device.")).toBeTruthy();
    expect(screen.getByText("Last write used biometric ACL")).toBeTruthy();
    expect(screen.getByText("macos")).toBeTruthy();
    expect(screen.getByText("Present")).toBeTruthy();
  });

  it("reports a failed read with Retry, and a failed capability probe as not available", async () => {
    let fail = true;
    const shell = setup({
      unlock_method_status: () => {
        if (fail) throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable");
        return { ...keychain, configured_biometric: null };
      },
      biometrics_capability: () => {
        throw commandError("internal");
      },
    });
    expect(await screen.findByText("Couldn't read security state")).toBeTruthy();
    expect(screen.getByText("Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Not available — passphrase only")).toBeTruthy();
    expect(screen.getByText(/can't reach polkit/)).toBeTruthy();
    expect(screen.queryByText("Last write used biometric ACL")).toBeNull();
    expect(shell.callsOf("unlock_method_status")).toHaveLength(2);
  });

  it("marks the stored live window and idle lock, none when the value is not an option", async () => {
    setup({ get_user_config: () => ({ ...config, otp_live_window_secs: 120, idle_lock_secs: 600 }) });
    await screen.findByText("Live 2FA codes");
    // Until the stored settings are read the cards mark their defaults.
    await waitFor(() => expect(pressed("Live 2FA codes")).toEqual([]));
    await waitFor(() => expect(pressed("Auto-lock after inactivity")).toEqual([]));
  });

  it("saves the idle lock (Never sends 0) and tells to restart the daemon", async () => {
    const shell = setup();
    await screen.findByText("Auto-lock after inactivity");
    await waitFor(() => expect(pressed("Auto-lock after inactivity")).toEqual(["15 min"]));
    fireEvent.click(within(group("Auto-lock after inactivity")).getByRole("button", { name: "Never" }));
    await waitFor(() => expect(pressed("Auto-lock after inactivity")).toEqual(["Never"]));
    expect(shell.callsOf("set_idle_lock_timeout")).toEqual([{ seconds: 0 }]);
    expect(screen.getByText(/The daemon reads this when it starts/)).toBeTruthy();
  });

  it("marks the chosen idle lock when it is saved before the settings have loaded", async () => {
    let loadConfig: (c: typeof config) => void = () => {};
    setup({ get_user_config: () => new Promise((resolve) => { loadConfig = resolve; }) });
    fireEvent.click(within(await screen.findByRole("group", { name: "Auto-lock after inactivity" })).getByRole("button", { name: "1 hour" }));
    await waitFor(() => expect(pressed("Auto-lock after inactivity")).toEqual(["1 hour"]));
    loadConfig(config);
    await screen.findByText(/The daemon reads this when it starts/);
    expect(pressed("Auto-lock after inactivity")).toEqual(["1 hour"]);
  });

  it("keeps the shown value when a write fails, and shows the failure", async () => {
    setup({ set_otp_live_window: () => { throw commandError("config_write_failed", "daemon", "read-only file system"); } });
    await waitFor(() => expect(pressed("Live 2FA codes")).toEqual(["90 s"]));
    fireEvent.click(within(group("Live 2FA codes")).getByRole("button", { name: "3 min" }));
    expect(await screen.findByText("Could not save the setting. Check that your home folder is writable, then try again.")).toBeTruthy();
    expect(pressed("Live 2FA codes")).toEqual(["90 s"]);
  });

  it("flips the switches only after a successful write", async () => {
    const shell = setup();
    const sw = await screen.findByRole("switch", { name: "Block reveals when screen recording is active" });
    await waitFor(() => expect(sw).toHaveProperty("disabled", false));
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    await waitFor(() => expect(sw.getAttribute("aria-checked")).toBe("true"));
    expect(shell.callsOf("set_screen_record_block")).toEqual([{ value: true }]);
    const breach = screen.getByRole("switch", { name: "Breach check" });
    fireEvent.click(breach);
    await waitFor(() => expect(shell.callsOf("set_breach_check_enabled")).toEqual([{ value: true }]));
  });

  it("keeps the switches disabled while the settings are unread", async () => {
    setup({ get_user_config: () => new Promise(() => undefined) });
    const sw = await screen.findByRole("switch", { name: "Breach check" });
    expect(sw).toHaveProperty("disabled", true);
  });

  it("lists view-protected secrets and removes protection after confirming", async () => {
    const onDone = vi.fn();
    const shell = setup({ set_never_reveal: () => ({ name: "PROD_DB", kind: "database", never_reveal: false }) }, onDone);
    const badge = await screen.findByLabelText("1 view-protected secret");
    expect(badge.textContent).toBe("1");
    fireEvent.click(screen.getByRole("button", { name: "Show list" }));
    fireEvent.click(screen.getByRole("button", { name: "Allow viewing…" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(/Allow viewing 'PROD_DB'\?/)).toBeTruthy();
    shell.handlers.list_secrets = () => [{ name: "PROD_DB", kind: "database", never_reveal: false }];
    fireEvent.click(within(dialog).getByRole("button", { name: "Allow viewing" }));
    await waitFor(() => expect(shell.callsOf("set_never_reveal")).toEqual([{ name: "PROD_DB", value: false }]));
    expect(await screen.findByLabelText("0 view-protected secrets")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Show list" })).toBeNull();
    await waitFor(() => expect(shell.callsOf("unlock_method_status")).toHaveLength(2));
  });

  it("shows an empty protected list without an error while the vault is locked", async () => {
    setup({ list_secrets: () => { throw commandError("locked", "daemon", "vault locked"); } });
    expect(await screen.findByLabelText("0 view-protected secrets")).toBeTruthy();
    expect(screen.queryByText(/vault locked/)).toBeNull();
  });

  it("repairs in one click, then reloads and reports done", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const onDone = vi.fn();
      const shell = setup({ try_auto_restash: () => ({ unlock_outcome: "biometric" }) }, onDone);
      fireEvent.click(await screen.findByRole("button", { name: /Device-only keystore/ }));
      expect(await screen.findByText("Done — auto-unlock will work next time")).toBeTruthy();
      expect(screen.getAllByText("Waiting…")).toHaveLength(2);
      expect(shell.callsOf("try_auto_restash")).toEqual([{ unlockMethod: "keystore" }]);
      await vi.advanceTimersByTimeAsync(1800);
      await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
      expect(shell.callsOf("unlock_method_status")).toHaveLength(2);
      expect(screen.queryByText("Waiting…")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("falls back to the manual dialog, which refuses an empty passphrase and re-stashes", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const onDone = vi.fn();
    const shell = setup({
      try_auto_restash: () => { throw commandError("bad_passphrase"); },
      restash_keychain: () => ({ unlock_outcome: "secret_service" }),
    }, onDone);
    fireEvent.click(await screen.findByRole("button", { name: /System password \+ desktop keyring/ }));
    const dialog = await screen.findByRole("dialog", { name: "Re-stash with system password + desktop keyring" });
    const input = within(dialog).getByLabelText("Vault passphrase") as HTMLInputElement;
    expect(input.value).toBe("");
    expect(within(dialog).queryByRole("alert")).toBeNull();
    // The field takes the focus in an effect, which may run after the dialog is found.
    await waitFor(() => expect(document.activeElement).toBe(input));
    await waitFor(() => expect(info).toHaveBeenCalledWith("auto-restash fell back to manual:", "Stored passphrase doesn't match the vault — type the current one."));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(within(dialog).getByRole("alert").textContent).toBe("Enter your vault passphrase to re-stash the keystore entry.");
    expect(shell.callsOf("restash_keychain")).toHaveLength(0);
    fireEvent.change(input, { target: { value: "correct horse" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await within(dialog).findByText("Keystore entry refreshed")).toBeTruthy();
    expect(within(dialog).getByText("Stored in the desktop keyring (Secret Service).")).toBeTruthy();
    expect(shell.callsOf("restash_keychain")).toEqual([{ passphrase: "correct horse", unlockMethod: "biometric" }]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onDone).toHaveBeenCalledTimes(1);
    info.mockRestore();
  });

  it("keeps the typed passphrase after a failed re-stash, and closes on a backdrop click", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    setup({
      try_auto_restash: () => { throw commandError("not_found"); },
      restash_keychain: () => { throw commandError("bad_passphrase", "daemon", "wrong passphrase"); },
    });
    fireEvent.click(await screen.findByRole("button", { name: /Passphrase only/ }));
    const dialog = await screen.findByRole("dialog", { name: "Switch to passphrase-only" });
    const input = within(dialog).getByLabelText("Vault passphrase") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "guess" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Re-stash" }));
    expect(await within(dialog).findByText("That passphrase is wrong. Check it and try again.")).toBeTruthy();
    expect(input.value).toBe("guess");
    fireEvent.click(within(dialog).getByText("Vault passphrase"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("restarts the daemon after confirming, and shows a failure under the button", async () => {
    let fail = false;
    const shell = setup({
      restart_daemon: () => {
        if (fail) throw commandError("restart_failed", "daemon", "launchctl exited with 5");
        return null;
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Restart daemon now" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Restart the local zelk daemon?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Restart daemon" }));
    await waitFor(() => expect(toast.list().map((x) => x.message)).toEqual(["Daemon restart kicked. It should be back in a couple of seconds."]));
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Restart daemon now" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Restart daemon" }));
    expect(await screen.findByText("The daemon could not be restarted. Run “zelk daemon restart” in a terminal.")).toBeTruthy();
    expect(shell.callsOf("restart_daemon")).toHaveLength(2);
  });
});
