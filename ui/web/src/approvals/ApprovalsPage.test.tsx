import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { I18nProvider } from "../i18n";
import type { PendingApproval } from "../lib/types";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { APPROVALS_POLL_MS, ApprovalsPage } from "./ApprovalsPage";

const req = (id: string, extra: Partial<PendingApproval> = {}): PendingApproval => ({
  id, name: `SECRET_${id}`, session_id: "s1", cwd: "/work/app", reason: "deploy", requested_at: new Date().toISOString(), ...extra,
});

function mount(handlers: Record<string, Handler>) {
  const shell = installShell(handlers);
  render(<I18nProvider><MemoryRouter><ApprovalsPage /></MemoryRouter></I18nProvider>);
  return shell;
}

const toasts = () => toast.list().map((x) => `${x.kind}: ${x.message}`);
const card = (name: string) => screen.getByText(name).closest("li")!;

beforeEach(() => toast.reset());

describe("Approvals screen", () => {
  it("shows only the locked card while the vault is locked, never the skeleton", async () => {
    mount({ pending_approvals: () => { throw commandError("locked"); } });
    expect(document.querySelector(".skeleton")).toBeTruthy();
    expect(await screen.findByText(/The vault must be unlocked/)).toBeTruthy();
    expect(document.querySelector(".skeleton")).toBeNull();
  });

  it("ends the skeleton on other failures with what to do, and shows the empty card once the list comes", async () => {
    const shell = mount({ pending_approvals: () => { throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /s: io: refused"); } });
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Could not read the requests waiting for approval: Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.",
    );
    expect(document.querySelector(".skeleton")).toBeNull();
    shell.handlers.pending_approvals = () => [];
    // The next poll brings the list.
    expect(await screen.findByText("No pending approval requests", {}, { timeout: APPROVALS_POLL_MS + 2000 })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("speaks Spanish when asked to", async () => {
    localStorage.setItem("orvanta.language", "es");
    mount({ pending_approvals: () => [req("a")] });
    expect(await screen.findByRole("button", { name: "Denegar" })).toBeTruthy();
    expect(screen.getByText("Aprobaciones")).toBeTruthy();
    expect(screen.getByText("sesión en /work/app")).toBeTruthy();
  });

  it("shows the reason and session only when present", async () => {
    mount({ pending_approvals: () => [req("a"), req("b", { reason: "", cwd: null })] });
    const a = await screen.findByText("SECRET_a");
    expect(within(a.closest("li")!).getByText("“deploy”")).toBeTruthy();
    expect(within(a.closest("li")!).getByText("session in /work/app")).toBeTruthy();
    const b = card("SECRET_b");
    expect(within(b).queryByText(/“/)).toBeNull();
    expect(within(b).queryByText(/session in/)).toBeNull();
  });

  it("approves and denies with a toast, reloads, and keeps other cards usable while one is pending", async () => {
    let release: () => void = () => {};
    let list = [req("a"), req("b")];
    const shell = mount({
      pending_approvals: () => list,
      approval_decide: ({ requestId, approve }) => {
        if (requestId === "a") return new Promise<null>((r) => { release = () => r(null); });
        if (!approve) throw commandError("not_found", "daemon", "no such request");
        return null;
      },
    });
    await screen.findByText("SECRET_a");
    fireEvent.click(within(card("SECRET_a")).getByRole("button", { name: "Approve" }));
    expect((within(card("SECRET_a")).getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(card("SECRET_b")).getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(within(card("SECRET_b")).getByRole("button", { name: "Deny" }));
    await waitFor(() => expect(toasts()).toEqual(["error: That is no longer in the vault. Refresh the list to see what is there now."]));
    list = [req("b")];
    release();
    await waitFor(() => expect(screen.queryByText("SECRET_a")).toBeNull());
    expect(toasts()).toContain("success: Approved SECRET_a");
    expect(shell.callsOf("approval_decide")).toEqual([
      { requestId: "a", approve: true, ttlSecs: null, once: false },
      { requestId: "b", approve: false, ttlSecs: null, once: false },
    ]);
  });
});
