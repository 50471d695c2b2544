import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { commandError, installShell, unlockedStatus, type Handler } from "../test/fakeShell";
import { getThemePref, resetThemeForTests } from "../theme";
import { toast } from "../widgets/toast";
import { AboutTab } from "./AboutTab";
import { AgentsTab } from "./AgentsTab";
import { AppearanceTab, formatChord } from "./AppearanceTab";
import { SystemHealthTab } from "./HealthTab";
import { renderAt } from "./testing";

const row = (name: string, status: string, extra: object = {}) => ({ name, status, detail: null, remediation: null, ...extra });
const toasts = () => toast.list().map((x) => `${x.kind}:${x.message}`);

beforeEach(() => toast.reset());

describe("Health tab", () => {
  function setup(handlers: Record<string, Handler>) {
    const shell = installShell(handlers);
    renderAt(<SystemHealthTab />);
    return shell;
  }

  it("shows the all-good card when every row passes, and nothing for an empty report", async () => {
    setup({ run_doctor: () => [row("daemon.status", "pass"), row("vault.file", "pass", { detail: "ok" })] });
    expect(await screen.findByText("Everything checks out.")).toBeTruthy();
    expect(screen.getAllByTestId("doctor-row")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: /Restart/ })).toBeNull();
  });

  it("shows neither the card nor rows for an empty report", async () => {
    const shell = setup({ run_doctor: () => [] });
    await waitFor(() => expect(shell.callsOf("run_doctor")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Re-check" })).toHaveProperty("disabled", false));
    expect(screen.queryByText("Everything checks out.")).toBeNull();
    expect(screen.queryAllByTestId("doctor-row")).toHaveLength(0);
  });

  it("offers a repair instead of the remediation for known checks", async () => {
    setup({
      run_doctor: () => [
        row("daemon.status", "fail", { remediation: "run zelkd" }),
        row("disk.space", "warn", { detail: "92% used", remediation: "free some space" }),
        row("claude.mcp", "pass", { remediation: "never shown" }),
      ],
    });
    const rows = await screen.findAllByTestId("doctor-row");
    expect(within(rows[0]).getByRole("button", { name: "Restart" })).toBeTruthy();
    expect(within(rows[0]).queryByText("run zelkd")).toBeNull();
    expect(within(rows[1]).getByText("free some space")).toBeTruthy();
    expect(within(rows[1]).queryByRole("button")).toBeNull();
    expect(within(rows[2]).queryByText("never shown")).toBeNull();
    expect(within(rows[2]).queryByRole("button")).toBeNull();
  });

  it("disables every repair and Re-check while one runs, then reloads", async () => {
    let finish: (v: null) => void = () => undefined;
    const shell = setup({
      run_doctor: () => [row("launchd", "fail"), row("claude.hooks", "fail")],
      start_service: () => new Promise((r) => { finish = r; }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Start service" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Connect Claude" })).toHaveProperty("disabled", true));
    expect(screen.getByRole("button", { name: "Re-check" })).toHaveProperty("disabled", true);
    finish(null);
    await waitFor(() => expect(toasts()).toEqual(["success:Background service is running"]));
    await waitFor(() => expect(shell.callsOf("run_doctor")).toHaveLength(2));
  });

  it("shows a failed doctor run in a card, and a failed repair as a toast", async () => {
    const shell = setup({ run_doctor: () => { throw commandError("doctor_failed", "daemon", "zelk not found"); } });
    expect((await screen.findByRole("alert")).textContent).toBe("The health check could not run: the “zelk” command is missing or failed. Reinstall Orvanta, then check again.");
    shell.handlers.run_doctor = () => [row("claude.mcp", "fail")];
    shell.handlers.wire_claude = () => { throw commandError("wire_claude_failed", "daemon", "no claude"); };
    fireEvent.click(screen.getByRole("button", { name: "Re-check" }));
    fireEvent.click(await screen.findByRole("button", { name: "Connect Claude" }));
    await waitFor(() => expect(toasts()).toEqual(["error:Could not connect Claude Code. Run “zelk install --claude-only” in a terminal to see why."]));
    expect(screen.getAllByTestId("doctor-row")).toHaveLength(1);
  });
});

describe("Agents tab", () => {
  it("lists Claude Code first, then the agents, and connects one", async () => {
    const shell = installShell({
      agent_status: () => [{ id: "cursor", label: "Cursor", wired: false }, { id: "codex", label: "Codex", wired: true }],
      wire_agent: () => null,
    });
    renderAt(<AgentsTab />);
    const claude = await screen.findByTestId("agent-claude");
    expect(within(claude).getByText("Claude Code")).toBeTruthy();
    expect(within(screen.getByTestId("agent-codex")).getByRole("button", { name: "Re-connect" })).toBeTruthy();
    fireEvent.click(within(screen.getByTestId("agent-cursor")).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(toasts()).toEqual(["success:Cursor is connected"]));
    expect(shell.callsOf("wire_agent")).toEqual([{ client: "cursor" }]);
    await waitFor(() => expect(shell.callsOf("agent_status")).toHaveLength(2));
  });

  it("shows only the Claude Code row when the status fails", async () => {
    const shell = installShell({ agent_status: () => { throw commandError("x", "daemon", "boom"); }, wire_claude: () => null });
    renderAt(<AgentsTab />);
    const claude = await screen.findByTestId("agent-claude");
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(toasts()).toEqual(["error:The vault refused this (boom). Try again."]);
    fireEvent.click(within(claude).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(toasts()).toContain("success:Claude Code is connected"));
    expect(shell.callsOf("wire_claude")).toHaveLength(1);
  });
});

describe("Appearance tab", () => {
  it.each([
    ["CmdOrCtrl+Alt+Space", "MacIntel", "⌘⌥Space"],
    ["CmdOrCtrl+Shift+Space", "macOS", "⌘⇧Space"],
    ["CmdOrCtrl+Alt+Space", "Linux x86_64", "Ctrl+Alt+Space"],
    ["Shift+K", "Win32", "Shift+K"],
    ["CmdOrCtrl+", "Linux", "Ctrl"],
  ])("formats %s on %s as %s", (chord, platform, shown) => expect(formatChord(chord, platform)).toBe(shown));

  it("switches theme and language at once and shows the chord state", async () => {
    resetThemeForTests();
    const shell = installShell({ quick_access_shortcut_status: () => null, quick_access_toggle: () => { throw "no window"; } });
    renderAt(<AppearanceTab />);
    expect(await screen.findByText(/No chord could be registered/)).toBeTruthy();
    const theme = screen.getByRole("group", { name: "Theme" });
    expect(within(theme).getByRole("button", { name: "System" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(theme).getByRole("button", { name: "Dark" }));
    expect(getThemePref()).toBe("dark");
    expect(within(theme).getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(screen.getByRole("group", { name: "Language" })).getByRole("button", { name: "Español" }));
    expect(await screen.findByText("Tema")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Abrir Acceso rápido" }));
    await waitFor(() => expect(shell.callsOf("quick_access_toggle")).toHaveLength(1));
  });
});

describe("About tab", () => {
  function setup(handlers: Record<string, Handler> = {}) {
    const shell = installShell({
      "shell:app_version": () => "1.7.1",
      vault_status: () => unlockedStatus,
      ...handlers,
    });
    renderAt(<AboutTab />);
    return shell;
  }

  it.each([[13, "v13"], [0, "v1"]])("shows protocol %i as %s", async (v, text) => {
    setup({ vault_status: () => ({ ...unlockedStatus, protocol_version: v }) });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByText("v2")).toBeTruthy();
    expect(await screen.findByText("1.7.1")).toBeTruthy();
  });

  it("falls back to 0.6.0 and shows the status failure", async () => {
    setup({ "shell:app_version": () => { throw "no"; }, vault_status: () => { throw commandError("daemon_unreachable", "not_reachable", "down"); } });
    expect(await screen.findByText("0.6.0")).toBeTruthy();
    expect(await screen.findByText("Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
  });

  it.each([
    [{ current: "1.7.1", latest: "1.8.0", update_available: true, url: null, checked: true }, "Version 1.8.0 is available.", "1.8.0"],
    [{ current: "1.7.1", latest: "1.7.1", update_available: false, url: null, checked: true }, "You're on the latest version (1.7.1).", null],
    [{ current: "1.7.1", latest: null, update_available: false, url: null, checked: false }, "Couldn't reach the update server. Try again later.", "old"],
  ])("checks for updates and keeps the marker in step (%#)", async (result, line, stored) => {
    localStorage.setItem("orvanta.updateAvailable", "old");
    setup({ check_for_update: () => result });
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText(line)).toBeTruthy();
    expect(localStorage.getItem("orvanta.updateAvailable")).toBe(stored);
    if (result.update_available) {
      const link = screen.getByRole("link", { name: "Download" });
      expect(link.getAttribute("href")).toBe("https://orvanta.dev/download");
      expect(link.getAttribute("rel")).toBe("noreferrer noopener");
      expect(screen.getByText(/After installing, restart the Orvanta service/)).toBeTruthy();
    }
  });

  it("treats a failing update command as offline", async () => {
    setup({ check_for_update: () => { throw "boom"; } });
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("Couldn't reach the update server. Try again later.")).toBeTruthy();
  });

  it("copies the diagnostic report through the shell's clipboard, or the fallback object with its note", async () => {
    const copies: Record<string, unknown>[] = [];
    const shell = setup({
      copy_diagnostic_json: () => "{\n  \"arch\": \"x86_64\"\n}",
      "shell:clipboard_write": (a) => { copies.push(a); return copies.length; },
    });
    await screen.findByText("v13");
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostic JSON" }));
    await waitFor(() => expect(copies).toEqual([{ text: "{\n  \"arch\": \"x86_64\"\n}", conceal: false }]));
    expect(toasts()).toEqual(["success:Diagnostic JSON copied"]);
    shell.handlers.copy_diagnostic_json = () => { throw commandError("diagnostic_failed"); };
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostic JSON" }));
    await waitFor(() => expect(copies).toHaveLength(2));
    const fallback = JSON.parse(copies[1].text as string);
    expect(Object.keys(fallback)).toEqual(["ui_version", "protocol_version", "vault_format", "vault_path", "generated_at", "note"]);
    expect(fallback).toMatchObject({ ui_version: "1.7.1", protocol_version: "v13", vault_format: 2, vault_path: unlockedStatus.vault_path, note: "diagnostic command not yet wired in this build" });
    expect(fallback.generated_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("shows the shell's refusal when the clipboard cannot be written", async () => {
    setup({ copy_diagnostic_json: () => "{}", "shell:clipboard_write": () => { throw "NSPasteboard unavailable"; } });
    await screen.findByText("v13");
    fireEvent.click(screen.getByRole("button", { name: "Copy diagnostic JSON" }));
    expect(await screen.findByText("NSPasteboard unavailable")).toBeTruthy();
    expect(toasts()).toEqual([]);
  });
});
