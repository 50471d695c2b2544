import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { toast } from "../widgets/toast";
import { PopoverScreen, shortError } from "./PopoverScreen";

let shell: FakeShell;
const secrets = [
  { name: "stripe", kind: "api_key", tags: [], rotation: { interval_days: 30, days_remaining: -1 } },
  { name: "vaulted", kind: "password", tags: [], never_reveal: true },
];

function setup(status: unknown = unlockedStatus) {
  shell = installShell({
    vault_status: () => {
      if (typeof status === "string") throw status;
      return status;
    },
    list_secrets: () => secrets,
    audit_log: () => [
      { ts: new Date().toISOString(), tool: "exec", secret_name: "stripe", outcome: "ok" },
      { ts: new Date().toISOString(), tool: "mcp", secret_name: null, outcome: "denied" },
      { ts: new Date().toISOString(), tool: "cli", outcome: "ok" },
      { ts: new Date().toISOString(), tool: "hook", outcome: "ok" },
    ],
    vault_lock: () => null,
    popover_hide: () => null,
    show_main_window_cmd: () => null,
    set_blur_hide_suspended: () => null,
    quit_app: () => null,
  });
  render(
    <I18nProvider>
      <VaultStatusProvider>
        <PopoverScreen />
      </VaultStatusProvider>
    </I18nProvider>,
  );
}

beforeEach(() => toast.reset());

describe("popover", () => {
  it("shows the state, counts, overdue rotations and three recent entries", async () => {
    setup();
    await screen.findByText("Vault unlocked");
    await screen.findByText(/^2 secrets/);
    expect(screen.getByText("1 overdue")).toBeTruthy();
    await screen.findByText(/mcp \(denied\)/);
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
  });

  it("clears the query on Escape, then hides", async () => {
    setup();
    const search = await screen.findByLabelText("Search secrets");
    fireEvent.change(search, { target: { value: "strip" } });
    await screen.findByRole("listbox");
    fireEvent.keyDown(window, { key: "Escape" });
    expect((search as HTMLInputElement).value).toBe("");
    expect(shell.callsOf("popover_hide")).toHaveLength(0);
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(shell.callsOf("popover_hide")).toHaveLength(1));
  });

  it("loads the list when a search starts and says nothing matches only once it has it", async () => {
    setup();
    await screen.findByText(/^2 secrets/);
    let release: () => void = () => {};
    shell.handlers.list_secrets = () => new Promise((r) => { release = () => r(secrets); });
    const before = shell.callsOf("list_secrets").length;
    fireEvent.change(await screen.findByLabelText("Search secrets"), { target: { value: "strip" } });
    await waitFor(() => expect(shell.callsOf("list_secrets").length).toBe(before + 1));
    expect(screen.queryByText("No secrets match.")).toBeNull();
    expect(screen.queryByRole("listbox")).toBeNull();
    release();
    await screen.findByRole("listbox");
    expect(screen.getByText("stripe")).toBeTruthy();
  });

  it("does not copy a view-protected secret", async () => {
    setup();
    const search = await screen.findByLabelText("Search secrets");
    fireEvent.change(search, { target: { value: "vaulted" } });
    await screen.findByRole("listbox");
    fireEvent.keyDown(search, { key: "Enter" });
    await screen.findByText("vaulted is view-protected — it can't be copied.");
    expect(shell.callsOf("reveal_secret")).toHaveLength(0);
  });

  it("locks, opens the main window, and offers unlocking there", async () => {
    setup();
    fireEvent.click(await screen.findByRole("button", { name: "Lock now" }));
    await screen.findByText("Vault locked");
    expect(screen.getByText("Unlock to see recent activity.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Unlock vault…" }));
    await waitFor(() => expect(shell.callsOf("popover_hide")).toHaveLength(1));
    const order = shell.calls.map((c) => c.cmd).filter((c) => c === "show_main_window_cmd" || c === "popover_hide");
    expect(order).toEqual(["show_main_window_cmd", "popover_hide"]);
  });

  it("shows a failing status as a short error line", async () => {
    setup("x".repeat(100));
    await screen.findByText(`! ${"x".repeat(80)}…`);
    expect(shortError("short")).toBe("short");
  });

  it("tells how to start an unreachable daemon", async () => {
    setup({ ...lockedStatus, daemon_reachable: false });
    await screen.findByText("zelk daemon start");
    expect(screen.queryByLabelText("Search secrets")).toBeNull();
  });
});
