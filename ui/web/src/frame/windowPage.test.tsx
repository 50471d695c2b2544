import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { installShell, unlockedStatus } from "../test/fakeShell";
import { loadWindowPage, windowPage, type WindowPage } from "./windowPage";

describe("windowPage", () => {
  it.each<[string, WindowPage]>([
    ["#/popover", "popover"],
    ["#/popover/", "popover"],
    ["#/popover?x=1", "popover"],
    ["#/quick-access", "quick-access"],
    ["#/quick-access?q=db", "quick-access"],
    ["", "app"],
    ["#/", "app"],
    ["#/secrets", "app"],
    ["#/popovers", "app"],
    ["#/popover/more", "app"],
    ["#/settings#popover", "app"],
    ["#popover", "app"],
  ])("%j gives the %s page", (hash, page) => {
    expect(windowPage(hash)).toBe(page);
  });
});

describe("loadWindowPage", () => {
  // The popover and quick access start without the router and the frame: a
  // screen that came to need them would fail here, not only in the application.
  it.each<[WindowPage, string]>([
    ["popover", "Vault unlocked"],
    ["quick-access", "stripe"],
  ])("the %s page shows its screen without the main window's frame", async (page, text) => {
    installShell({
      vault_status: () => unlockedStatus,
      list_secrets: () => [{ name: "stripe", kind: "api_key", tags: [] }],
      audit_log: () => [],
      biometrics_capability: () => ({ available: false, kind: "none", reason: null }),
    });
    const Page = await loadWindowPage(page);
    render(
      <I18nProvider>
        <Page />
      </I18nProvider>,
    );
    expect(await screen.findByText(text)).toBeTruthy();
    expect(document.querySelector("nav")).toBeNull();
  });
});
