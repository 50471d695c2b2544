import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { commandError, installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { LockOverlay } from "./LockOverlay";
import { VaultStatusProvider } from "./VaultStatusProvider";

let shell: FakeShell;
let status: Record<string, unknown>;
let visibility: DocumentVisibilityState = "visible";

function setup(capability: { available: boolean; kind: string; reason: string | null } = { available: true, kind: "biometrics", reason: null }) {
  status = { ...lockedStatus };
  shell = installShell({
    vault_status: () => status,
    biometrics_capability: () => capability,
    vault_unlock: () => null,
  });
  return render(
    <I18nProvider>
      <VaultStatusProvider>
        <p>secret content</p>
        <LockOverlay />
      </VaultStatusProvider>
    </I18nProvider>,
  );
}

const overlay = () => screen.queryByRole("dialog", { name: "Locked" });

beforeEach(() => {
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});
afterEach(() => vi.restoreAllMocks());

describe("lock screen", () => {
  // The passphrase is typed into the shell's own form over this screen: the
  // page never holds a field for it, nor a button that unlocks.
  it("takes no passphrase while locked, and fades away once the vault is unlocked", async () => {
    setup();
    await waitFor(() => expect(overlay()).not.toBeNull());
    await waitFor(() => expect(shell.callsOf("vault_status").length).toBeGreaterThan(0));
    expect(overlay()!.querySelector("input")).toBeNull();
    expect(overlay()!.querySelector("button")).toBeNull();
    expect(shell.callsOf("biometrics_capability")).toHaveLength(0);
    // Unlocked elsewhere: the shell's next status read tells the page.
    shell.watchStatus();
    status = { ...unlockedStatus };
    await waitFor(() => expect(overlay()?.className).toContain("is-leaving"));
    await waitFor(() => expect(overlay()).toBeNull());
    expect(shell.callsOf("vault_unlock")).toHaveLength(0);
  });

  it("goes at once, without fading, when the vault was unlocked through this window's own form", async () => {
    setup();
    await waitFor(() => expect(overlay()).not.toBeNull());
    await waitFor(() => expect(shell.callsOf("vault_status").length).toBeGreaterThan(0));
    status = { ...unlockedStatus };
    const classes: string[] = [];
    const seen = new MutationObserver(() => classes.push(overlay()?.className ?? "gone"));
    seen.observe(document.body, { subtree: true, childList: true, attributes: true });
    await act(async () => shell.emit("vault-changed", { unlockedHere: true }));
    await waitFor(() => expect(overlay()).toBeNull(), { timeout: 1000 });
    seen.disconnect();
    expect(classes.some((c) => c.includes("is-leaving"))).toBe(false);
  });

  it("shows the daemon help when the status fails, and the upgrade help for an old daemon", async () => {
    setup();
    shell.watchStatus();
    shell.handlers.vault_status = () => {
      throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /x: io: refused");
    };
    // The first answer already came; the shell's next read brings the failure.
    await screen.findByText("The Orvanta daemon isn't running");
    shell.handlers.vault_status = () => ({ ...lockedStatus, daemon_reachable: false, outdated_daemon: true });
    await screen.findByText("The Orvanta daemon is out of date");
    expect(screen.getByText(/apt-get install --only-upgrade orvanta-desktop/)).toBeTruthy();
  });

  it("covers a window shown again without the form, and leaves at once when the vault is still unlocked", async () => {
    setup();
    status = { ...unlockedStatus };
    await act(async () => shell.emit("vault-changed", { status }));
    await waitFor(() => expect(overlay()).toBeNull());
    let answer: (v: unknown) => void = () => {};
    shell.handlers.vault_status = () => new Promise((r) => (answer = r));
    act(() => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(overlay()).not.toBeNull();
    act(() => {
      visibility = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(overlay()).not.toBeNull();
    expect(screen.queryByLabelText("Passphrase")).toBeNull();
    await act(async () => answer({ ...unlockedStatus }));
    expect(overlay()).toBeNull();
  });
});
