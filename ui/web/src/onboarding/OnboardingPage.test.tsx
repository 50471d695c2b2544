import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { renderAt } from "../settings/testing";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { commitFailureText, generateVaultPassphrase, OnboardingPage } from "./OnboardingPage";

const fresh = { os: "macos", arch: "aarch64", biometric_keystore: true, os_keystore_usable: true, ever_installed: false, vault_present: false };
const done = { vault_initialized: true, unlock_outcome: "biometric", first_secret_added: true, hooks_registered: true, mcp_registered: true };

function setup(handlers: Record<string, Handler> = {}) {
  const shell = installShell({ capabilities: () => fresh, first_run_commit: () => done, wire_claude: () => null, ...handlers });
  renderAt(<OnboardingPage />, { path: "/onboarding", route: "/onboarding" });
  return shell;
}

const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const radio = (name: string | RegExp) => screen.getByRole("radio", { name }) as HTMLInputElement;
const step = () => screen.getByText(/^Step \d of 5$/).textContent;

/** From the welcome step to the first-secret step with the generated passphrase. */
async function toFirstSecret() {
  click("Get started");
  fireEvent.click(screen.getByRole("checkbox"));
  click("Continue");
  click("Continue");
  await screen.findByText("Add your first secret? (optional)");
}

describe("generateVaultPassphrase", () => {
  it("gives 32 URL-safe characters, fresh each time", () => {
    const seen = new Set<string>();
    for (let i = 0; i < 20; i++) {
      const p = generateVaultPassphrase();
      expect(p).toMatch(/^[A-Za-z0-9_-]{32}$/);
      seen.add(p);
    }
    expect(seen.size).toBe(20);
  });
});

describe("commitFailureText", () => {
  it.each([
    ["plain text", "plain text"],
    [commandError("bad_passphrase", "daemon", "wrong passphrase"), "wrong passphrase"],
    [{ code: "x" }, "{\"code\":\"x\"}"],
  ])("%j", (e, text) => expect(commitFailureText(e)).toBe(text));
});

describe("Onboarding wizard", () => {
  it("welcomes a fresh account and preselects Touch ID", async () => {
    setup();
    expect(screen.getByText("Talking to the daemon…")).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Welcome" })).toBeTruthy();
    expect(step()).toBe("Step 1 of 5");
    expect(screen.getByText("use").tagName).toBe("EM");
    click("Get started");
    expect(radio("Generate a strong one for me (recommended)").checked).toBe(true);
    expect(screen.getByTestId("vault-passphrase").textContent).toMatch(/^[A-Za-z0-9_-]{32}$/);
    click("Continue");
    expect(screen.getByRole("alert").textContent).toBe("Please confirm you've saved the passphrase.");
    expect(step()).toBe("Step 2 of 5");
    expect(screen.getByText(/stash it in your desktop keyring in the next step/)).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    click("Continue");
    expect(step()).toBe("Step 3 of 5");
    expect(radio(/System password \(recommended\)/).checked).toBe(true);
    expect(screen.getAllByRole("radio")).toHaveLength(3);
    expect(screen.queryByText(/No desktop keyring/)).toBeNull();
  });

  it("promises no keyring on step 2 and says on step 3 why only typing is offered, when no keyring answers", async () => {
    setup({ capabilities: () => ({ ...fresh, biometric_keystore: false, os_keystore_usable: false }) });
    click(await screen.findByRole("button", { name: "Get started" }).then((b) => b.textContent!));
    expect(screen.queryByText(/in the next step/)).toBeNull();
    expect(screen.getByText(/no desktop keyring \(Secret Service\) that Orvanta can use/)).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    click("Continue");
    expect(step()).toBe("Step 3 of 5");
    expect(screen.getAllByRole("radio")).toHaveLength(1);
    expect(screen.getByText(/No desktop keyring \(Secret Service, such as GNOME Keyring or KWallet\) answers on this computer/)).toBeTruthy();
  });

  it("starts on typing the existing passphrase when a vault is present", async () => {
    setup({ capabilities: () => ({ ...fresh, vault_present: true }) });
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(screen.getByText(/A vault already exists at this account/)).toBeTruthy();
    click("Get started");
    expect(radio("Type my own").checked).toBe(true);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Passphrase")));
  });

  it("checks a typed passphrase: empty, short but allowed, mismatched", async () => {
    setup({ capabilities: () => ({ ...fresh, biometric_keystore: false, os_keystore_usable: false }) });
    await screen.findByRole("button", { name: "Get started" });
    click("Get started");
    fireEvent.click(radio("Type my own"));
    click("Continue");
    expect(screen.getByRole("alert").textContent).toBe("Passphrase can't be empty.");
    fireEvent.change(screen.getByLabelText("Passphrase"), { target: { value: "elevenchars" } });
    expect(screen.getByText("That's a short passphrase. Stronger is recommended (12+ chars).")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Confirm"), { target: { value: "elevenchar" } });
    click("Continue");
    expect(screen.getByRole("alert").textContent).toBe("Passphrases don't match.");
    fireEvent.change(screen.getByLabelText("Confirm"), { target: { value: "elevenchars" } });
    click("Continue");
    expect(step()).toBe("Step 3 of 5");
    expect(screen.getAllByRole("radio").map((r) => (r as HTMLInputElement).checked)).toEqual([true]);
    expect(screen.getByText("Type the passphrase each session")).toBeTruthy();
  });

  it("starts the service once when the daemon does not answer, then goes on", async () => {
    let up = false;
    const shell = setup({
      capabilities: () => {
        if (!up) throw commandError("daemon_unreachable", "not_reachable", "no socket");
        return fresh;
      },
      start_service: () => {
        up = true;
        return null;
      },
    });
    expect(await screen.findByRole("heading", { name: "Welcome" })).toBeTruthy();
    expect(shell.callsOf("start_service")).toHaveLength(1);
    expect(shell.callsOf("capabilities")).toHaveLength(2);
  });

  it("stops at the error box when the service cannot be started", async () => {
    let release: () => void = () => undefined;
    setup({
      capabilities: () => { throw commandError("daemon_unreachable", "not_reachable", "no socket"); },
      start_service: () => new Promise((_, reject) => { release = () => reject(commandError("start_service_failed", "daemon", "zelk missing")); }),
    });
    expect(await screen.findByText("Starting the Orvanta background service…")).toBeTruthy();
    release();
    expect(await screen.findByText("Couldn't reach the Orvanta daemon")).toBeTruthy();
    expect(screen.getByText("The background service could not be started. Run “zelk install --service-only” in a terminal.")).toBeTruthy();
    const hint = screen.getByText(/Open a terminal and run/);
    expect(hint.textContent).toBe("→ Open a terminal and run zelk daemon start, then retry.");
    expect(within(hint).getByText("zelk daemon start").tagName).toBe("CODE");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["GITHUB TOKEN", "x", "Secret name can't be empty or contain whitespace."],
    ["", "x", "Secret name can't be empty or contain whitespace."],
    ["GITHUB_TOKEN", "", "Secret value can't be empty."],
  ])("refuses the first secret %j / %j before sending anything", async (name, value, error) => {
    const shell = setup();
    await screen.findByRole("heading", { name: "Welcome" });
    await toFirstSecret();
    fireEvent.click(radio("Add one now"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Name")));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: name } });
    fireEvent.change(screen.getByLabelText("Value (input hidden)"), { target: { value } });
    click("Finish setup");
    expect(screen.getByRole("alert").textContent).toBe(error);
    expect(step()).toBe("Step 4 of 5");
    expect(shell.callsOf("first_run_commit")).toHaveLength(0);
  });

  it("commits, repairs missing wiring and opens the application", async () => {
    const shell = setup({ first_run_commit: () => ({ ...done, hooks_registered: false }) });
    await screen.findByRole("heading", { name: "Welcome" });
    click("Get started");
    const generated = screen.getByTestId("vault-passphrase").textContent;
    fireEvent.click(screen.getByRole("checkbox"));
    click("Continue");
    fireEvent.click(radio(/OS keystore/));
    click("Continue");
    fireEvent.click(radio("Add one now"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "GITHUB_TOKEN" } });
    fireEvent.change(screen.getByLabelText("Kind"), { target: { value: "secure_note" } });
    fireEvent.change(screen.getByLabelText("Value (input hidden)"), { target: { value: "ghp_x" } });
    click("Finish setup");
    expect(await screen.findByText("✓ All set")).toBeTruthy();
    expect(shell.callsOf("first_run_commit")).toEqual([{
      passphrase: generated, unlockMethod: "keystore", firstSecret: { name: "GITHUB_TOKEN", kind: "secure_note", value: "ghp_x" },
    }]);
    expect(shell.callsOf("wire_claude")).toHaveLength(1);
    const lines = screen.getAllByRole("listitem");
    expect(lines.map((l) => [l.textContent, l.getAttribute("data-ok")])).toEqual([
      ["✓Vault created", "true"], ["✓Unlock method: biometric", "true"], ["✓First secret added", "true"],
      ["✓Claude Code hooks registered", "true"], ["✓MCP server registered", "true"],
    ]);
    expect(screen.queryByText(/Some Claude Code wiring is missing/)).toBeNull();
    click("Open Orvanta");
    expect(screen.getByTestId("where").textContent).toBe("/secrets");
  });

  it("shows a keychain-less unlock and missing wiring when the repair fails", async () => {
    setup({
      first_run_commit: () => ({ ...done, vault_initialized: false, unlock_outcome: "no_keychain", first_secret_added: false, mcp_registered: false }),
      wire_claude: () => { throw commandError("wire_claude_failed", "daemon", "x"); },
    });
    await screen.findByRole("heading", { name: "Welcome" });
    await toFirstSecret();
    click("Finish setup");
    expect(await screen.findByText("✓ All set")).toBeTruthy();
    const lines = screen.getAllByRole("listitem");
    expect(lines.map((l) => [l.textContent, l.getAttribute("data-ok")])).toEqual([
      ["✓Vault unlocked", "true"], ["—Unlock: each session needs zelk unlock", "false"], ["—First secret: skipped", "false"],
      ["✓Claude Code hooks registered", "true"], ["—MCP server registered", "false"],
    ]);
    expect(screen.getByText("zelk install --force")).toBeTruthy();
    expect(screen.getByText("zelk unlock").tagName).toBe("CODE");
  });

  it("focuses each step's first field, continues on Enter and leaves a step's error behind", async () => {
    const shell = setup();
    const getStarted = await screen.findByRole("button", { name: "Get started" });
    await waitFor(() => expect(document.activeElement).toBe(getStarted));
    click("Get started");
    const generated = radio("Generate a strong one for me (recommended)");
    await waitFor(() => expect(document.activeElement).toBe(generated));
    // Enter in a field is Continue, with its checks.
    fireEvent.keyDown(generated, { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("Please confirm you've saved the passphrase.");
    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.queryByRole("alert")).toBeNull();
    // Back and forth leaves no error behind.
    click("Continue");
    expect(step()).toBe("Step 3 of 5");
    click("Back");
    click("Back");
    click("Get started");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.keyDown(screen.getByRole("checkbox"), { key: "Enter" });
    expect(step()).toBe("Step 3 of 5");
    const touch = radio(/System password \(recommended\)/);
    await waitFor(() => expect(document.activeElement).toBe(touch));
    fireEvent.keyDown(touch, { key: "Enter" });
    expect(step()).toBe("Step 4 of 5");
    const later = radio("I'll add later");
    await waitFor(() => expect(document.activeElement).toBe(later));
    fireEvent.keyDown(later, { key: "Enter" });
    await screen.findByRole("button", { name: "Open Orvanta" });
    expect(shell.callsOf("first_run_commit")).toHaveLength(1);
  });

  it("focuses the passphrase field when typing one's own is chosen", async () => {
    setup();
    await screen.findByRole("heading", { name: "Welcome" });
    click("Get started");
    fireEvent.click(radio("Type my own"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Passphrase")));
  });

  it("returns to the first-secret step with the failure, keeping every entry", async () => {
    const shell = setup({ first_run_commit: () => { throw commandError("bad_passphrase", "daemon", "passphrase does not open the vault"); } });
    await screen.findByRole("heading", { name: "Welcome" });
    await toFirstSecret();
    fireEvent.click(radio("Add one now"));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "A" } });
    fireEvent.change(screen.getByLabelText("Value (input hidden)"), { target: { value: "v" } });
    click("Finish setup");
    expect((await screen.findByRole("alert")).textContent).toBe("passphrase does not open the vault");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("A");
    expect((screen.getByLabelText("Value (input hidden)") as HTMLInputElement).value).toBe("v");
    expect(shell.callsOf("first_run_commit")[0].firstSecret).toEqual({ name: "A", kind: "token", value: "v" });
    click("Back");
    click("Back");
    expect(screen.getByRole("checkbox")).toHaveProperty("checked", true);
  });
});
