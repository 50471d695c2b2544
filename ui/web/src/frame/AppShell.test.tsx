import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { AppShell } from "./AppShell";

function Where() {
  const l = useLocation();
  return <output data-testid="where">{l.pathname}</output>;
}

// The options are read at each call: a test changes what the daemon holds by
// changing them.
type Options = { status?: object; path?: string; onboarding?: boolean; approvals?: number; reveals?: string[]; high?: number };

function shellFor(opts: Options) {
  return installShell({
    vault_status: () => opts.status ?? unlockedStatus,
    biometrics_capability: () => ({ available: false, kind: "none", reason: null }),
    pending_approvals: () => Array.from({ length: opts.approvals ?? 0 }, (_, i) => ({ id: `a${i}` })),
    secret_health_scan: () => ({
      checked: 3,
      findings: [...Array.from({ length: opts.high ?? 1 }, () => ({ confidence: "high" })), { confidence: "low" }],
    }),
    rotation_due: () => [{ name: "x", rotation: { days_remaining: -1 } }, { name: "y", rotation: { days_remaining: 4 } }, { name: "z" }],
    pending_reveal_requests: () => (opts.reveals ?? []).map((id) => ({ id, name: "n", requested_at: "" })),
    show_main_window_cmd: () => null,
    check_for_update: () => ({ current: "1.7.1", latest: "1.8.0", update_available: true, checked: true }),
    should_launch_onboarding: () => opts.onboarding ?? false,
    "shell:app_version": () => "1.7.1",
    list_secrets: () => [],
    vault_lock: () => null,
  });
}

function renderFrame(path = "/") {
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={[path]}>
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
}

function setup(opts: Options = {}) {
  const shell = shellFor(opts);
  renderFrame(opts.path);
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

// The approvals, reveal requests and health badge as the shell tells them: a
// page that hears them asks for none on its own and still shows a new one
// within one round of the shell's reads; a page that may not listen reads
// them itself.
describe("the frame's approvals, reveal requests and health badge", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const settle = async (ms: number) => {
    for (let done = 0; done < ms; done += 1000) await act(async () => vi.advanceTimersByTimeAsync(Math.min(1000, ms - done)));
  };
  const ownReads = (shell: FakeShell) =>
    shell.calls.filter((c) => ["pending_approvals", "pending_reveal_requests", "secret_health_scan", "rotation_due"].includes(c.cmd)).length;

  it.each([
    { pages: "that hear the shell", listens: true, least: 0, most: 0 },
    // Two reads every five seconds, two every 30 s.
    { pages: "that may not listen", listens: false, least: 24, most: 30 },
  ])("pages $pages read $least to $most times a minute on their own and show a new request within a round", async ({ listens, least, most }) => {
    const opts: Options = { approvals: 0, reveals: [] };
    const shell = shellFor(opts);
    shell.mayListen = listens;
    shell.watchRequests();
    renderFrame();
    await settle(6_000);
    expect(screen.getByRole("link", { name: "Approvals" })).toBeTruthy();

    const before = ownReads(shell);
    await settle(60_000);
    const reads = ownReads(shell) - before;
    expect(reads).toBeGreaterThanOrEqual(least);
    expect(reads).toBeLessThanOrEqual(most);

    opts.approvals = 1;
    await settle(5_000);
    expect(screen.getByRole("link", { name: "Approvals (1)" })).toBeTruthy();
    opts.reveals = ["r1"];
    await settle(5_000);
    expect(shell.callsOf("show_main_window_cmd")).toHaveLength(1);
    expect(where()).toBe("/secrets");
    // Two high findings and the overdue rotation.
    expect(screen.getByRole("link", { name: "Health (2)" })).toBeTruthy();
    opts.high = 2;
    await settle(30_000);
    expect(screen.getByRole("link", { name: "Health (3)" })).toBeTruthy();
  });

  it.each([
    { shell: "tells what it read", tells: true },
    { shell: "tells nothing", tells: false },
  ])("at an unlock a page that listens leaves the reads to the shell; where it $shell, the page reads at its next poll", async ({ tells }) => {
    const opts: Options = { status: lockedStatus, approvals: 2 };
    const shell = shellFor(opts);
    shell.watchStatus();
    if (tells) shell.watchRequests();
    renderFrame();
    await settle(6_000);
    opts.status = unlockedStatus;
    // The status is seen within 2 s, the shell's round within 5 s.
    await settle(tells ? 7_000 : 2_500);
    expect(ownReads(shell)).toBe(0);
    if (!tells) {
      // The approvals and reveal requests, every 5 s.
      await settle(5_000);
      expect(ownReads(shell)).toBe(2);
    }
    expect(screen.getByRole("link", { name: "Approvals (2)" })).toBeTruthy();
    await settle(30_000);
    // One high finding and the overdue rotation.
    expect(screen.getByRole("link", { name: "Health (2)" })).toBeTruthy();
  });

  it("a page loaded after the shell told the lists shows them without asking", async () => {
    const shell = shellFor({ approvals: 2 });
    shell.watchRequests();
    await settle(5_000);
    renderFrame();
    await settle(1_000);
    expect(screen.getByRole("link", { name: "Approvals (2)" })).toBeTruthy();
    await settle(30_000);
    expect(ownReads(shell)).toBe(0);
    // Shown again after being hidden (the shell read nothing meanwhile): the
    // page reads each value once, at once.
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    expect(ownReads(shell)).toBe(4);
  });
});
