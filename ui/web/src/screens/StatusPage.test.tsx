import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { installShell, lockedStatus, unlockedStatus, type Handler } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { StatusPage } from "./StatusPage";

function setup(handlers: Record<string, Handler>) {
  const shell = installShell({
    vault_status: () => unlockedStatus,
    list_secrets: () => [{ name: "a", kind: "env", never_reveal: true }, { name: "b", kind: "env" }],
    pending_approvals: () => [],
    audit_log: () => [{ ts: new Date().toISOString(), tool: "mcp", secret_name: "a", actor: "claude", outcome: "denied" }],
    sync_status: () => ({ paired: false }),
    check_for_update: () => ({ current: "1.7.1", latest: null, update_available: false, checked: true }),
    ...handlers,
  });
  render(
    <I18nProvider>
      <MemoryRouter>
        <VaultStatusProvider>
          <StatusPage />
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return shell;
}

describe("Status screen", () => {
  it("shows the dashboard of an unlocked vault", async () => {
    setup({});
    expect(await screen.findByText("1 view-protected")).toBeTruthy();
    expect(screen.getByText("Nothing waiting on you.")).toBeTruthy();
    expect(screen.queryByRole("link", { name: "Review" })).toBeNull();
    expect(screen.getByText("denied").className).toContain("text-bad");
    expect(screen.getByText("Not configured — this vault lives on this device only.")).toBeTruthy();
    expect(await screen.findByText("Up to date (1.7.1)")).toBeTruthy();
  });

  it("keeps the other cards when sync fails", async () => {
    setup({
      sync_status: () => {
        throw { code: "internal", kind: "daemon", message: "x" };
      },
      check_for_update: () => ({ current: "1.7.1", latest: null, update_available: false, checked: false }),
    });
    expect(await screen.findByText("Status unavailable")).toBeTruthy();
    expect(screen.getByText("2")).toBeTruthy();
    expect(await screen.findByText("Could not check for updates")).toBeTruthy();
  });

  it("writes a large vault's count as the language writes numbers", async () => {
    setup({ list_secrets: () => Array.from({ length: 30_000 }, (_, i) => ({ name: `GEN_${i}`, kind: "env" })) });
    expect(await screen.findByText("30,000")).toBeTruthy();
  });

  it("shows the daemon help when the daemon is down, and no dashboard when locked", async () => {
    setup({ vault_status: () => ({ ...lockedStatus, daemon_reachable: false }) });
    expect(await screen.findByText("The Orvanta daemon isn't running")).toBeTruthy();
  });

  it("shows a locked vault without the dashboard", async () => {
    const shell = setup({ vault_status: () => lockedStatus });
    expect(await screen.findByText("Locked")).toBeTruthy();
    expect(shell.callsOf("list_secrets")).toHaveLength(0);
  });
});
