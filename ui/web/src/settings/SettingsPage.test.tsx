import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createMemoryRouter, RouterProvider, useNavigate } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { shellRoutes } from "../router";
import { commandError, installShell, lockedStatus, unlockedStatus, type Handler } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { SettingsPage, tabFromHash } from "./SettingsPage";

function NavTo() {
  const navigate = useNavigate();
  return <button type="button" onClick={() => navigate("/settings#devices")}>go devices</button>;
}

function setup(path: string, handlers: Record<string, Handler> = {}) {
  const shell = installShell({
    vault_status: () => unlockedStatus,
    unlock_method_status: () => new Promise(() => undefined),
    biometrics_capability: () => ({ available: false, kind: "none", reason: null }),
    list_secrets: () => [],
    get_user_config: () => new Promise(() => undefined),
    list_deleted_secrets: () => [],
    sync_status: () => ({ paired: false, device_id: "d" }),
    "shell:downloads_dir": () => "/d",
    "shell:path_join": () => "/d/x",
    ...handlers,
  });
  const router = createMemoryRouter([
    ...shellRoutes.filter((r) => r.path === "/trash" || r.path === "/pair"),
    { path: "/settings", element: <><NavTo /><SettingsPage /></> },
    { path: "/", element: <p>status screen</p> },
  ], { initialEntries: [path] });
  render(<I18nProvider><VaultStatusProvider><RouterProvider router={router} /></VaultStatusProvider></I18nProvider>);
  return { shell, router };
}

const selected = () => screen.getByRole("tab", { selected: true }).textContent;

describe("tabFromHash", () => {
  it.each([["#security", "security"], ["#about", "about"], ["about", "about"], ["", null], ["#secruity", null], ["#Trash", null]])(
    "%j names %j", (hash, tab) => expect(tabFromHash(hash)).toBe(tab));
});

describe("Settings page", () => {
  it("lists the ten tabs in order, Security first without a hash", async () => {
    setup("/settings");
    const tabs = screen.getAllByRole("tab").map((t) => t.textContent);
    expect(tabs).toEqual(["Security", "Health", "Agents", "Browser", "Accounts", "Trash", "Backup", "Devices", "Appearance", "About"]);
    expect(selected()).toBe("Security");
    expect(screen.getByRole("tablist", { name: "Settings sections" })).toBeTruthy();
    expect(screen.getByText("Reading security state…")).toBeTruthy();
  });

  it.each([["/settings#secruity", "Security"], ["/settings#backup", "Backup"], ["/trash", "Trash"], ["/pair", "Devices"]])(
    "opens %s on %s", async (path, tab) => {
      setup(path);
      await waitFor(() => expect(selected()).toBe(tab));
    });

  it("follows a hash change while shown, and a click selects without touching the hash", async () => {
    const { router } = setup("/settings#trash");
    expect(await screen.findByText("Trash is empty.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Appearance" }));
    expect(selected()).toBe("Appearance");
    expect(router.state.location.hash).toBe("#trash");
    fireEvent.click(screen.getByRole("button", { name: "go devices" }));
    await waitFor(() => expect(selected()).toBe("Devices"));
  });

  it("moves between tabs with the arrow, Home and End keys", () => {
    setup("/settings#about");
    const list = screen.getByRole("tablist");
    fireEvent.keyDown(list, { key: "ArrowRight" });
    expect(selected()).toBe("Security");
    expect(document.activeElement).toBe(screen.getByRole("tab", { name: "Security" }));
    fireEvent.keyDown(list, { key: "ArrowLeft" });
    expect(selected()).toBe("About");
    fireEvent.keyDown(list, { key: "Home" });
    expect(selected()).toBe("Security");
    fireEvent.keyDown(list, { key: "End" });
    expect(selected()).toBe("About");
  });

  it.each([
    ["unreachable daemon", () => { throw commandError("daemon_unreachable", "not_reachable"); }],
    ["locked vault", () => lockedStatus],
  ])("gives the Backup panel its locked card for a %s", async (_, status) => {
    setup("/settings#backup", { vault_status: status });
    expect(await screen.findByText("Go to unlock")).toBeTruthy();
  });

  it("re-reads the vault status when the Backup panel is done", async () => {
    const { shell } = setup("/settings#backup", { backup_import: () => ({ added: 0, overwritten: 0, skipped: 0 }), "shell:dialog_open": () => "/b" });
    await screen.findByRole("button", { name: "Import backup" });
    fireEvent.click(screen.getAllByRole("button", { name: "Choose…" })[1]);
    await waitFor(() => expect(screen.getByDisplayValue("/b")).toBeTruthy());
    fireEvent.change(screen.getByLabelText("Backup passphrase"), { target: { value: "p" } });
    fireEvent.click(screen.getByRole("button", { name: "Import backup" }));
    await waitFor(() => expect(shell.callsOf("vault_status")).toHaveLength(2));
  });

  it("ends a rotation on / with its success shown although the vault locked at once", async () => {
    let unlocked = true;
    const { router } = setup("/settings#backup", {
      vault_status: () => (unlocked ? unlockedStatus : lockedStatus),
      rotate_passphrase: () => {
        unlocked = false;
        return null;
      },
    });
    fireEvent.change(await screen.findByLabelText("New passphrase (min 8 chars)"), { target: { value: "new-pass-1" } });
    fireEvent.change(screen.getByLabelText("Confirm new passphrase"), { target: { value: "new-pass-1" } });
    fireEvent.click(screen.getByRole("button", { name: "Rotate passphrase" }));
    expect(await screen.findByText("Go to unlock")).toBeTruthy();
    expect(screen.getByText("Passphrase rotated. Vault locked — unlock with the new passphrase.")).toBeTruthy();
    await waitFor(() => expect(router.state.location.pathname).toBe("/"));
  });

  it("shows the Backup cards once the vault is unlocked elsewhere, without leaving the tab", async () => {
    let unlocked = false;
    const { shell } = setup("/settings#backup", { vault_status: () => (unlocked ? unlockedStatus : lockedStatus) });
    shell.watchStatus();
    expect(await screen.findByText("Go to unlock")).toBeTruthy();
    unlocked = true;
    expect(await screen.findByRole("button", { name: "Export backup" })).toBeTruthy();
    expect(screen.queryByText("Go to unlock")).toBeNull();
  });
});
