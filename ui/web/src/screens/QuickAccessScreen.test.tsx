import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { commandError, installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { toast } from "../widgets/toast";
import { QuickAccessScreen } from "./QuickAccessScreen";

const secrets = [
  { name: "old-db", kind: "database", tags: [], last_used_at: "2026-01-01T00:00:00Z",
    fields: [{ name: "username", kind: "text", label: null, order: 0 }, { name: "host", kind: "text", label: "Host name", order: 1 }] },
  { name: "pinned-key", kind: "api_key", tags: [], pinned: true },
  { name: "locked-away", kind: "password", tags: [], never_reveal: true, last_used_at: "2026-05-01T00:00:00Z" },
];

let shell: FakeShell;

function setup(status: object, capability: object = { available: true, kind: "biometrics", reason: null }) {
  shell = installShell({
    vault_status: () => status,
    list_secrets: () => secrets,
    biometrics_capability: () => capability,
    vault_unlock: () => null,
    set_blur_hide_suspended: () => null,
    reveal_secret: () => ({ value: null, clipboard_change_count: 7, totp_period: null, totp_expires_at: null, otp_live_until: null }),
    quick_access_hide: () => null,
    open_secret_in_main: () => null,
    show_main_window_cmd: () => null,
  });
  render(
    <I18nProvider>
      <VaultStatusProvider>
        <QuickAccessScreen />
      </VaultStatusProvider>
    </I18nProvider>,
  );
}

const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key: k, ...extra });

beforeEach(() => toast.reset());

describe("quick access", () => {
  it("lists pinned then recently used secrets and copies the selected one with Enter", async () => {
    setup(unlockedStatus);
    await screen.findByText("Recently used");
    expect(screen.getAllByRole("option").map((o) => o.id)).toEqual(["quick-access-row-0", "quick-access-row-1", "quick-access-row-2"]);
    expect(screen.getAllByRole("option")[0].textContent).toContain("pinned-key");
    expect(screen.getAllByRole("option")[1].textContent).toContain("locked-away");
    key("Enter");
    await screen.findByText("Copied · clears in 20 s");
    expect(shell.callsOf("reveal_secret")[0]).toEqual({
      name: "pinned-key", reason: "Copy pinned-key to clipboard", copyToClipboard: true,
      acknowledgedScreenCapture: false, field: null, liveOnly: false,
    });
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === "set_blur_hide_suspended" || c === "reveal_secret");
    expect(order).toEqual(["set_blur_hide_suspended", "reveal_secret", "set_blur_hide_suspended"]);
    expect(shell.callsOf("set_blur_hide_suspended")).toEqual([{ suspended: true }, { suspended: false }]);
  });

  it("ends its wait when the list cannot be read, and says what to do; the list read later takes its place", async () => {
    setup(unlockedStatus);
    shell.handlers.list_secrets = () => { throw commandError("reply_too_large", "local", "frame too large: 70000000 bytes"); };
    expect((await screen.findByRole("alert")).textContent).toMatch(/^The daemon did not send the list of your vault/);
    expect(screen.queryByText("Loading…")).toBeNull();
    shell.handlers.list_secrets = () => secrets;
    fireEvent.change(screen.getByLabelText("Search secrets"), { target: { value: "pin" } });
    await waitFor(() => expect(screen.getAllByRole("option")[0].textContent).toContain("pinned-key"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("refuses to copy a view-protected secret and copies fields by Mod+digit", async () => {
    setup(unlockedStatus);
    await screen.findByText("Recently used");
    key("ArrowDown");
    key("Enter");
    await screen.findByText("locked-away is view-protected — it can't be copied.");
    expect(shell.callsOf("reveal_secret")).toHaveLength(0);
    key("ArrowDown");
    key("ArrowDown");
    expect(screen.getByText("Copy field")).toBeTruthy();
    key("3", { code: "Digit3", ctrlKey: true });
    key("2", { code: "Digit2", ctrlKey: true });
    await screen.findByText("Host name copied · clears in 20 s");
    expect(shell.callsOf("reveal_secret")).toHaveLength(1);
    expect(shell.callsOf("reveal_secret")[0]).toMatchObject({ name: "old-db", field: "host", reason: "Copy old-db.host to clipboard" });
  });

  it("opens the selected secret in the main window with Mod+Enter and hides on Escape, even with a query", async () => {
    setup(unlockedStatus);
    await screen.findByText("Recently used");
    key("Enter", { ctrlKey: true });
    await waitFor(() => expect(shell.callsOf("open_secret_in_main")).toEqual([{ name: "pinned-key" }]));
    fireEvent.change(screen.getByLabelText("Search secrets"), { target: { value: "db" } });
    await screen.findByText("Results");
    key("Escape");
    await waitFor(() => expect(shell.callsOf("quick_access_hide")).toHaveLength(1));
  });

  it("keys pressed while a search waits for the list act on its results when they come, never on the rows before", async () => {
    setup(unlockedStatus);
    await screen.findByText("Recently used");
    let release = () => {};
    shell.handlers.list_secrets = () => new Promise((resolve) => (release = () => resolve(secrets)));
    fireEvent.change(screen.getByLabelText("Search secrets"), { target: { value: "old" } });
    key("ArrowDown");
    key("ArrowUp");
    key("Enter");
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.callsOf("reveal_secret")).toEqual([]);
    release();
    await screen.findByText("Copied · clears in 20 s");
    expect(shell.callsOf("reveal_secret").map((a) => a.name)).toEqual(["old-db"]);
  });

  it("asks before copying while the screen is recorded, then copies with the acknowledgement", async () => {
    setup(unlockedStatus);
    await screen.findByText("Recently used");
    shell.handlers.reveal_secret = (args) => {
      if (!args.acknowledgedScreenCapture) throw commandError("screen_recording_active");
      return { value: null, clipboard_change_count: null, totp_period: null, totp_expires_at: null, otp_live_until: null };
    };
    key("Enter");
    fireEvent.click(await screen.findByRole("button", { name: "Reveal anyway" }));
    await screen.findByText("Copied · clears in 20 s");
    expect(shell.callsOf("reveal_secret").map((a) => a.acknowledgedScreenCapture)).toEqual([false, true]);
  });

  it("unlocks with Touch ID while focus-loss hiding is suspended, and resumes it after a failure", async () => {
    setup(lockedStatus);
    shell.handlers.vault_unlock = () => {
      throw commandError("failed", "biometrics", "no");
    };
    fireEvent.click(await screen.findByRole("button", { name: "Unlock with system password" }));
    await screen.findByRole("alert");
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong. Try again, or use your passphrase instead.");
    const seq = shell.calls.map((c) => c.cmd).filter((c) => c === "set_blur_hide_suspended" || c === "vault_unlock");
    expect(seq).toEqual(["set_blur_hide_suspended", "vault_unlock", "set_blur_hide_suspended"]);
    expect(screen.getByText("Vault locked")).toBeTruthy();
  });

  it("takes no passphrase: without a presence check it offers the main window, whose own form takes it", async () => {
    setup(lockedStatus, { available: false, kind: "none", reason: "no polkit" });
    const open = await screen.findByRole("button", { name: "Open Orvanta" });
    await waitFor(() => expect(document.activeElement).toBe(open));
    expect(document.querySelector("input")).toBeNull();
    fireEvent.click(open);
    await waitFor(() => expect(shell.callsOf("show_main_window_cmd")).toHaveLength(1));
  });

  it("tells when the daemon is down and opens the main window", async () => {
    setup({ ...lockedStatus, daemon_reachable: false });
    await screen.findByText("The Orvanta daemon isn't reachable.");
    fireEvent.click(screen.getByRole("button", { name: "Open Orvanta" }));
    await waitFor(() => expect(shell.callsOf("show_main_window_cmd")).toHaveLength(1));
  });
});
