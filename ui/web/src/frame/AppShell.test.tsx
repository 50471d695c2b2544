import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { installShell, lockedStatus, unlockedStatus } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { AppShell } from "./AppShell";

function Where() {
  const l = useLocation();
  return <output data-testid="where">{l.pathname}</output>;
}

function setup(opts: { status?: object; path?: string; onboarding?: boolean; approvals?: number; reveals?: string[] } = {}) {
  const shell = installShell({
    vault_status: () => opts.status ?? unlockedStatus,
    biometrics_capability: () => ({ available: false, kind: "none", reason: null }),
    pending_approvals: () => Array.from({ length: opts.approvals ?? 0 }, (_, i) => ({ id: `a${i}` })),
    secret_health_scan: () => ({ checked: 3, findings: [{ confidence: "high" }, { confidence: "low" }] }),
    rotation_due: () => [{ name: "x", rotation: { days_remaining: -1 } }, { name: "y", rotation: { days_remaining: 4 } }, { name: "z" }],
    pending_reveal_requests: () => (opts.reveals ?? []).map((id) => ({ id, name: "n", requested_at: "" })),
    show_main_window_cmd: () => null,
    check_for_update: () => ({ current: "1.7.1", latest: "1.8.0", update_available: true, checked: true }),
    should_launch_onboarding: () => opts.onboarding ?? false,
    "shell:app_version": () => "1.7.1",
    list_secrets: () => [],
    vault_lock: () => null,
  });
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={[opts.path ?? "/"]}>
        <VaultStatusProvider>
          <Routes>
            <Route element={<AppShell />}>
              <Route path="*" element={<Where />} />
            </Route>
          </Routes>
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return shell;
}

const where = () => screen.getByTestId("where").textContent;

describe("main-window frame", () => {
  it("shows badges: 99+ approvals, health findings plus overdue rotations, and the update dot", async () => {
    setup({ approvals: 150 });
    expect(await screen.findByRole("link", { name: "Approvals (150)" })).toBeTruthy();
    expect(screen.getByText("99+")).toBeTruthy();
    expect(await screen.findByRole("link", { name: "Health (2)" })).toBeTruthy();
    await waitFor(() => expect(localStorage.getItem("orvanta.updateAvailable")).toBe("1.8.0"));
    expect(screen.getByTitle("An update is available")).toBeTruthy();
    expect(Number(localStorage.getItem("orvanta.updateCheckedAt"))).toBeGreaterThan(0);
  });

  it("skips the update check within a day of the last one", async () => {
    localStorage.setItem("orvanta.updateCheckedAt", String(Date.now() - 3_600_000));
    const shell = setup();
    await screen.findByRole("link", { name: "Status" });
    await waitFor(() => expect(shell.callsOf("should_launch_onboarding")).toHaveLength(1));
    expect(shell.callsOf("check_for_update")).toHaveLength(0);
  });

  it("goes to onboarding from / only", async () => {
    setup({ onboarding: true });
    await waitFor(() => expect(where()).toBe("/onboarding"));
  });

  it("does not leave another screen for onboarding", async () => {
    const shell = setup({ onboarding: true, path: "/settings" });
    await waitFor(() => expect(shell.callsOf("should_launch_onboarding")).toHaveLength(1));
    expect(where()).toBe("/settings");
  });

  it("opens a secret's page on the open-secret event", async () => {
    const shell = setup();
    await waitFor(() => expect(window.__orvanta!.listen).toHaveBeenCalled());
    act(() => shell.emit("open-secret", "a/b c"));
    expect(where()).toBe("/secrets/a%2Fb%20c");
    act(() => shell.emit("open-secret", ""));
    expect(where()).toBe("/secrets/a%2Fb%20c");
  });

  it("raises the window for a new reveal request", async () => {
    const shell = setup({ reveals: ["r1", "r2"] });
    await waitFor(() => expect(where()).toBe("/secrets"));
    expect(shell.callsOf("show_main_window_cmd")).toHaveLength(1);
  });

  it("opens the palette with Mod+K only while unlocked; Mod+Shift+K does nothing", async () => {
    setup();
    await screen.findByRole("button", { name: "Lock" });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true, shiftKey: true });
    expect(screen.queryByRole("combobox", { name: "Command palette" })).toBeNull();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(await screen.findByRole("combobox", { name: "Command palette" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Command palette" })).toBeNull());
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(where()).toBe("/settings");
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(where()).toBe("/secrets");
  });

  it("ignores Mod+K and Mod+N while locked", async () => {
    setup({ status: lockedStatus });
    await screen.findByRole("dialog", { name: "Locked" });
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    expect(screen.queryByRole("combobox", { name: "Command palette" })).toBeNull();
    expect(where()).toBe("/");
    expect(screen.queryByRole("button", { name: "Lock" })).toBeNull();
  });

  it("leaves the frame out of the lock screen's first frame, lays it out beneath it after, and keeps it", async () => {
    const shell = setup({ status: lockedStatus });
    await screen.findByRole("dialog", { name: "Locked" });
    const nav = () => screen.getByRole("complementary", { name: "Primary navigation", hidden: true });
    expect(nav().closest("[hidden]")).not.toBeNull();
    // Once the lock screen is drawn, the frame is laid out under it, still locked.
    await waitFor(() => expect(nav().closest("[hidden]")).toBeNull());
    expect(screen.getByRole("dialog", { name: "Locked" })).toBeTruthy();
    // The shell tells the page of each change it reads.
    const answer = async (status: object) => {
      shell.handlers.vault_status = () => status;
      await act(async () => shell.emit("vault-changed", { status }));
    };
    await answer(unlockedStatus);
    await waitFor(() => expect(nav().closest("[hidden]")).toBeNull());
    // Locked again: the frame stays laid out under the overlay (its scroll positions kept).
    await answer(lockedStatus);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Lock", hidden: true })).toBeNull());
    expect(nav().closest("[hidden]")).toBeNull();
  });

  it("hides the sidebar and header buttons on an approval link", async () => {
    setup({ path: "/approve/s-1" });
    await waitFor(() => expect(where()).toBe("/approve/s-1"));
    expect(screen.queryByRole("button", { name: "Toggle sidebar" })).toBeNull();
    expect(screen.queryByRole("complementary", { name: "Primary navigation" })).toBeNull();
  });

  it("stores the sidebar state and width", async () => {
    localStorage.setItem("orvanta.sidebarWidth", "1000");
    setup();
    const sep = await screen.findByRole("separator", { name: "Resize sidebar" });
    expect(sep.getAttribute("aria-valuenow")).toBe("380");
    fireEvent.keyDown(sep, { key: "ArrowLeft" });
    expect(localStorage.getItem("orvanta.sidebarWidth")).toBe("364");
    fireEvent.doubleClick(sep);
    expect(localStorage.getItem("orvanta.sidebarWidth")).toBe("248");
    fireEvent.click(screen.getByRole("button", { name: "Toggle sidebar" }));
    expect(localStorage.getItem("orvanta.sidebarCollapsed")).toBe("1");
    expect(screen.queryByRole("separator")).toBeNull();
  });
});
