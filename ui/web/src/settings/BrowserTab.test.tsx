import { fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { browserSummary, BrowserTab, type BrowserSetupStatus, type BrowserState } from "./BrowserTab";
import { renderAt } from "./testing";

const IDS: [string, string][] = [["chrome", "Google Chrome"], ["edge", "Microsoft Edge"], ["brave", "Brave"], ["chromium", "Chromium"], ["vivaldi", "Vivaldi"], ["atlas", "ChatGPT Atlas"]];

function browsers(over: Record<string, Partial<BrowserState>> = {}): BrowserState[] {
  return IDS.map(([id, label]) => ({
    id, label, found: false, app_installed: false, manifest_installed: false, manifest_ok: false, manifest_path: null, host_path: null, ...over[id],
  }));
}

function status(over: Partial<BrowserSetupStatus> = {}, b: Record<string, Partial<BrowserState>> = {}): BrowserSetupStatus {
  return {
    supported: true, host_path: "/opt/orvanta/zelk-browser-host", host_present: true, extension_dir: "/opt/orvanta/browser-extension",
    extension_present: true, extension_id: "abcdefghijklmnopabcdefghijklmnop", browsers: browsers(b), ...over,
  };
}

const toasts = () => toast.list().map((x) => `${x.kind}:${x.message}`);
const installButton = () => screen.getByRole("button", { name: /connection/ });

function setup(s: BrowserSetupStatus, handlers: Record<string, Handler> = {}) {
  const shell = installShell({ browser_setup_status: () => s, ...handlers });
  renderAt(<BrowserTab />);
  return shell;
}

beforeEach(() => toast.reset());

describe("browserSummary", () => {
  it("orders openable browsers connected first, then in table order", () => {
    const s = status({}, {
      chrome: { app_installed: true },
      brave: { app_installed: true, found: true, manifest_ok: true, manifest_installed: true },
      vivaldi: { app_installed: true, found: false },
    });
    expect(browserSummary(s).openable.map((b) => b.id)).toEqual(["brave", "chrome", "vivaldi"]);
    expect(browserSummary(s).allConnected).toBe(true);
  });
});

describe("Browser tab", () => {
  it("disables the install when no browser is found", async () => {
    setup(status());
    expect(await screen.findByText(/No supported browser found/)).toBeTruthy();
    expect(installButton()).toHaveProperty("disabled", true);
    expect(screen.getAllByText("Not installed")).toHaveLength(6);
  });

  it("shows a stale manifest and offers repair in the primary style", async () => {
    setup(status({}, {
      chrome: { found: true, app_installed: true, manifest_installed: true, manifest_ok: true },
      edge: { found: true, app_installed: true, manifest_installed: true, manifest_ok: false },
    }));
    expect(await screen.findByText("Needs repair")).toBeTruthy();
    expect(screen.getByText("Connected")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Repair connection" });
    expect(button.className).toContain("btn-primary");
    expect(screen.getByRole("button", { name: "Open extensions page in Google Chrome" })).toBeTruthy();
  });

  it("installs, toasting each failure and the count, then reloads", async () => {
    const shell = setup(status({}, {
      chrome: { found: true, app_installed: true, manifest_installed: true, manifest_ok: true },
      brave: { found: true },
      edge: { found: true },
    }), {
      browser_setup_install: () => [
        { result: "unchanged", id: "chrome", path: "/x" }, { result: "written", id: "brave", path: "/y" },
        { result: "failed", id: "edge", error: "permission denied" }, { result: "not_found", id: "chromium" },
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Install connection" }));
    await waitFor(() => expect(toasts()).toEqual([
      "error:edge: permission denied", "success:Connected 2 browsers. Restart those that were open.",
    ]));
    await waitFor(() => expect(shell.callsOf("browser_setup_status")).toHaveLength(2));
  });

  it("ends an install that connected nothing with an error toast, and keeps a failed call to one toast", async () => {
    const shell = setup(status({}, { chrome: { found: true } }), { browser_setup_install: () => [{ result: "not_found", id: "chrome" }] });
    fireEvent.click(await screen.findByRole("button", { name: "Install connection" }));
    await waitFor(() => expect(toasts()).toEqual(["error:No browser was found to connect."]));
    toast.reset();
    shell.handlers.browser_setup_install = () => { throw commandError("host_missing", "local", "host binary missing or not executable: /x"); };
    fireEvent.click(screen.getByRole("button", { name: "Install connection" }));
    await waitFor(() => expect(toasts()).toEqual(["error:The browser helper is missing from this installation. Reinstall Orvanta."]));
    await waitFor(() => expect(screen.getByRole("button", { name: "Install connection" })).toHaveProperty("disabled", false));
  });

  it("explains a missing helper and a missing extension", async () => {
    setup(status({ host_present: false, extension_present: false }, { chrome: { found: true, app_installed: true } }));
    expect(await screen.findByText(/does not include the browser helper/)).toBeTruthy();
    expect(installButton()).toHaveProperty("disabled", true);
    expect(screen.getByText("The extension is not bundled in this build of Orvanta.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Show folder in file manager" })).toHaveProperty("disabled", true);
    expect(screen.getByText(/must be abcdefghijklmnopabcdefghijklmnop/)).toBeTruthy();
  });

  it("opens a browser's extensions page and toasts a failure", async () => {
    const shell = setup(status({}, { brave: { app_installed: true } }), {
      browser_open_extensions_page: () => { throw commandError("open_failed", "local", "could not open Brave"); },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Open extensions page in Brave" }));
    await waitFor(() => expect(toasts()).toEqual(["error:Could not open it. Open it yourself from your file manager or browser."]));
    expect(shell.callsOf("browser_open_extensions_page")).toEqual([{ browser: "brave" }]);
    expect(shell.callsOf("browser_setup_status")).toHaveLength(1);
  });

  it("shows only the unsupported card when the platform is not supported", async () => {
    setup(status({ supported: false }));
    expect(await screen.findByText("Browser autofill isn't available on this system in this version.")).toBeTruthy();
    expect(screen.queryByText("2. Load the extension")).toBeNull();
  });
});
