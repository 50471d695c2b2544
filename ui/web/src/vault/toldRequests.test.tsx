// The approvals and reveal requests as the shell tells them: a page that hears
// them asks for neither on its own and still shows a new one within one round
// of the shell's reads; a page that cannot listen reads them itself.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApprovalsPage } from "../approvals/ApprovalsPage";
import { AppShell } from "../frame/AppShell";
import { I18nProvider } from "../i18n";
import { installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { VaultStatusProvider } from "./VaultStatusProvider";

interface Vault {
  unlocked: boolean;
  approvals: { id: string; name: string; session_id: string; requested_at: string }[];
  reveals: { id: string; name: string; requested_at: string }[];
}

function shellFor(vault: Vault): FakeShell {
  const whileUnlocked = <T,>(answer: () => T) => () => {
    if (!vault.unlocked) throw { code: "locked", kind: "daemon", message: "vault is locked" };
    return answer();
  };
  return installShell({
    vault_status: () => (vault.unlocked ? { ...unlockedStatus } : { ...lockedStatus }),
    pending_approvals: whileUnlocked(() => vault.approvals.map((a) => ({ ...a }))),
    pending_reveal_requests: whileUnlocked(() => vault.reveals.map((r) => ({ ...r }))),
    secret_health_scan: whileUnlocked(() => ({ checked: 0, findings: [] })),
    rotation_due: whileUnlocked(() => []),
    show_main_window_cmd: () => null,
    check_for_update: () => ({ checked: false }),
    should_launch_onboarding: () => false,
    "shell:app_version": () => "1.7.1",
  });
}

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function mount() {
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={["/approvals"]}>
        <VaultStatusProvider>
          <Routes>
            <Route element={<AppShell />}>
              <Route path="/approvals" element={<ApprovalsPage />} />
              <Route path="*" element={<Where />} />
            </Route>
          </Routes>
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
}

async function settle(ms: number) {
  for (let done = 0; done < ms; done += 1000) await act(async () => vi.advanceTimersByTimeAsync(Math.min(1000, ms - done)));
}
const ownReads = (shell: FakeShell) =>
  shell.calls.filter((c) => c.cmd === "pending_approvals" || c.cmd === "pending_reveal_requests").length;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("approvals and reveal requests told by the shell", () => {
  it.each([
    { pages: "that hear the shell", listens: true, least: 0, most: 0 },
    // The frame's two reads every five seconds (the approvals page shares the badge's).
    { pages: "that may not listen", listens: false, least: 20, most: 24 },
  ])("pages $pages read $least to $most times a minute on their own and show a new request within a round", async ({ listens, least, most }) => {
    const vault: Vault = { unlocked: true, approvals: [], reveals: [] };
    const shell = shellFor(vault);
    shell.mayListen = listens;
    shell.watchStatus();
    shell.watchRequests();
    mount();
    await settle(6_000);
    expect(screen.getByText("No pending approval requests")).toBeTruthy();

    const before = ownReads(shell);
    await settle(60_000);
    const reads = ownReads(shell) - before;
    expect(reads).toBeGreaterThanOrEqual(least);
    expect(reads).toBeLessThanOrEqual(most);

    vault.approvals = [{ id: "a1", name: "STRIPE_KEY", session_id: "s1", requested_at: "2020-01-02T03:04:05Z" }];
    await settle(5_000);
    expect(screen.getByRole("link", { name: "Approvals (1)" })).toBeTruthy();
    expect(screen.getByText("STRIPE_KEY")).toBeTruthy();

    // A reveal request brings the window forward on the secrets screen.
    vault.reveals = [{ id: "r1", name: "DB_URL", requested_at: "2020-01-02T03:04:05Z" }];
    await settle(5_000);
    expect(shell.callsOf("show_main_window_cmd")).toHaveLength(1);
    expect(screen.getByTestId("where").textContent).toBe("/secrets");
  });

  it("a page loaded after the shell told the lists shows them without asking", async () => {
    const vault: Vault = {
      unlocked: true,
      approvals: [{ id: "a1", name: "STRIPE_KEY", session_id: "s1", requested_at: "2020-01-02T03:04:05Z" }],
      reveals: [],
    };
    const shell = shellFor(vault);
    shell.watchStatus();
    shell.watchRequests();
    await settle(5_000);
    mount();
    await settle(1_000);
    expect(screen.getByRole("link", { name: "Approvals (1)" })).toBeTruthy();
    expect(screen.getByText("STRIPE_KEY")).toBeTruthy();
    await settle(30_000);
    expect(ownReads(shell)).toBe(0);
  });
});
