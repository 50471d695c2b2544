import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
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
  it("offers Touch ID and the passphrase; cancelled prompts are hints and the button goes after three", async () => {
    setup();
    const button = await screen.findByRole("button", { name: "Unlock with Touch ID" });
    shell.handlers.vault_unlock = () => {
      throw commandError("cancelled", "biometrics", "user cancelled");
    };
    fireEvent.click(button);
    await screen.findByRole("button", { name: "Try Touch ID again" });
    expect(screen.getByRole("status").textContent).toBe("Unlock was cancelled.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shell.callsOf("vault_unlock")[0]).toEqual({ passphrase: null, useTouchid: true });
    fireEvent.click(screen.getByRole("button", { name: "Try Touch ID again" }));
    await waitFor(() => expect(shell.callsOf("vault_unlock")).toHaveLength(2));
    fireEvent.click(await screen.findByRole("button", { name: "Try Touch ID again" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: /Touch ID/ })).toBeNull());
    expect(screen.getByRole("button", { name: "Unlock with passphrase" })).toBeTruthy();
  });

  it("shows a wrong passphrase as an error and keeps what was typed", async () => {
    setup({ available: false, kind: "none", reason: "no polkit" });
    const input = await screen.findByLabelText("Passphrase");
    const submit = screen.getByRole("button", { name: "Unlock with passphrase" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    shell.handlers.vault_unlock = () => {
      throw commandError("bad_passphrase", "daemon", "bad passphrase");
    };
    fireEvent.change(input, { target: { value: "hunter2" } });
    fireEvent.click(submit);
    expect((await screen.findByRole("alert")).textContent).toBe("Wrong passphrase. Try again.");
    expect((input as HTMLInputElement).value).toBe("hunter2");
    expect(shell.callsOf("vault_unlock")[0]).toEqual({ passphrase: "hunter2", useTouchid: false });
  });

  it("unlocks with the passphrase, then fades away", async () => {
    setup({ available: false, kind: "none", reason: null });
    const input = await screen.findByLabelText("Passphrase");
    shell.handlers.vault_unlock = () => {
      status = { ...unlockedStatus };
      return null;
    };
    fireEvent.change(input, { target: { value: "right" } });
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(overlay()?.className).toContain("is-leaving"));
    expect((input as HTMLInputElement).value).toBe("");
    await waitFor(() => expect(overlay()).toBeNull(), { timeout: 1500 });
  });

  it("shows the daemon help when the status fails, and the upgrade help for an old daemon", async () => {
    setup();
    shell.handlers.vault_status = () => {
      throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /x: io: refused");
    };
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    // The first answer already came; the next poll brings the failure.
    await screen.findByText("The Orvanta daemon isn't running", {}, { timeout: 3000 });
    shell.handlers.vault_status = () => ({ ...lockedStatus, daemon_reachable: false, outdated_daemon: true });
    await screen.findByText("The Orvanta daemon is out of date", {}, { timeout: 3000 });
    expect(screen.getByText(/brew upgrade orvanta/)).toBeTruthy();
  });

  it("covers a window shown again without the form, and leaves at once when the vault is still unlocked", async () => {
    setup();
    status = { ...unlockedStatus };
    await waitFor(() => expect(overlay()).toBeNull(), { timeout: 3000 });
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
