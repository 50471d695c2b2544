import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { translateKey } from "../i18n/messages";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { codeWordCount, DEFAULT_RELAY, DevicesTab, newSessionId, pairErrorText } from "./DevicesTab";
import { renderAt } from "./testing";

const unpaired = { paired: false, repo_id: null, device_id: "dev-1", paired_at: null, relay_url: null, bearer_set: false };
const paired = { paired: true, repo_id: "repo-9", device_id: "dev-1", paired_at: "2026-03-01T10:00:00Z", relay_url: "https://relay.example", bearer_set: true };

function setup(handlers: Record<string, Handler> = {}) {
  const shell = installShell({ sync_status: () => unpaired, sync_configure: () => null, ...handlers });
  renderAt(<DevicesTab />);
  return shell;
}

const t = (k: string, params?: Record<string, unknown>) => translateKey("en", k, params);

describe("pairErrorText", () => {
  it.each([
    [commandError("internal", "daemon", "sync failed [code=manifest_rolled_back] at 3"), `${t("pair.err.sync.rolledBack")} ${t("pair.err.sync.rolledBack.remedy")}`],
    [commandError("locked"), "Unlock the vault before pairing."],
    [commandError("not_found"), "That pairing session expired or was already used. Start over from the other device."],
    [commandError("daemon_unreachable", "not_reachable"), "Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”."],
    [commandError("relay_down", "daemon", "502 from relay"), "The vault refused this (502 from relay). Try again."],
    [commandError("daemon_not_answering", "not_reachable", "no answer"), "The Orvanta daemon is running but did not answer in time. Restart it with “zelk daemon restart”, then try again."],
    ["argument relayUrl missing", "argument relayUrl missing"],
    [{ Daemon: {} }, "Something went wrong while pairing."],
  ])("%j", (e, text) => expect(pairErrorText(t, e)).toBe(text));
});

describe("pairing helpers", () => {
  it("makes a fresh 32-digit lower-case hex session id each time", () => {
    const a = newSessionId();
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(newSessionId()).not.toBe(a);
  });

  it.each([
    ["able acid acorn adobe agent", 5],
    ["able, acid, acorn, adobe, agent, alarm", 6],
    ["able,acid,acorn,adobe,agent,alarm", 1],
    ["  able\tacid\n acorn adobe agent alarm  ", 6],
    ["   ", 0],
  ])("counts the words of %j as %i", (code, n) => expect(codeWordCount(code)).toBe(n));
});

describe("Devices tab", () => {
  it("shows the daemon-unreachable text in place of the loading card", async () => {
    setup({ sync_status: () => { throw commandError("daemon_unreachable", "not_reachable", "x"); } });
    expect(screen.getByText("Loading…")).toBeTruthy();
    expect(await screen.findByText("Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”.")).toBeTruthy();
  });

  it("offers both modes without relay card, forget button or warning when unpaired", async () => {
    setup();
    expect(await screen.findByText("This vault is not paired")).toBeTruthy();
    expect(screen.queryByText("Relay & sync")).toBeNull();
    expect(screen.queryByRole("button", { name: "Forget pairing" })).toBeNull();
    expect(screen.getByRole("button", { name: /Show pairing code/ })).toBeTruthy();
    expect(screen.queryByText(/Re-pairing will overwrite/)).toBeNull();
    expect(screen.queryByText("Repo id")).toBeNull();
  });

  it("shows a paired vault with its relay card, and forgets after confirming", async () => {
    const shell = setup({ sync_status: () => paired, sync_forget: () => null });
    expect(await screen.findByText("This vault is paired")).toBeTruthy();
    expect(screen.getByText("repo-9")).toBeTruthy();
    expect(screen.getAllByText(/Re-pairing will overwrite/)).toHaveLength(2);
    expect(screen.getByText("· set")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Forget pairing" }));
    const dialog = await screen.findByRole("dialog");
    shell.handlers.sync_status = () => unpaired;
    fireEvent.click(within(dialog).getByRole("button", { name: "Forget pairing" }));
    expect(await screen.findByText("This vault is not paired")).toBeTruthy();
    expect(shell.callsOf("sync_forget")).toHaveLength(1);
  });

  it("saves the relay with a blank token as null, and disables Save with both fields blank", async () => {
    const shell = setup({ sync_status: () => ({ ...paired, bearer_set: false }) });
    const card = await screen.findByRole("region", { name: "Relay & sync" });
    const url = within(card).getByLabelText("Relay URL") as HTMLInputElement;
    expect(url.value).toBe("https://relay.example");
    expect(within(card).getByRole("button", { name: "Sync now" })).toHaveProperty("disabled", true);
    fireEvent.change(url, { target: { value: "  https://relay.example  " } });
    fireEvent.click(within(card).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("sync_configure")).toEqual([
      { relayUrl: "https://relay.example", clearRelayUrl: false, bearerToken: null, clearBearerToken: false },
    ]));
    expect(await within(card).findByText("Saved")).toBeTruthy();
    fireEvent.change(url, { target: { value: "  " } });
    expect(within(card).getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
  });

  it("clears the token, syncs and shows the counters, and the rolled-back failure", async () => {
    const shell = setup({ sync_status: () => paired, sync_now: () => ({ pulled: 3, pushed: 0, kept_local: 1, rejected_remote: 0 }) });
    const card = await screen.findByRole("region", { name: "Relay & sync" });
    fireEvent.click(within(card).getByRole("button", { name: "Clear token" }));
    await waitFor(() => expect(shell.callsOf("sync_configure")).toEqual([
      { relayUrl: null, clearRelayUrl: false, bearerToken: null, clearBearerToken: true },
    ]));
    const sync = within(card).getByRole("button", { name: "Sync now" });
    expect(sync.getAttribute("title")).toBe("Run one sync tick");
    // The card is busy until the token's clearing has come back.
    await waitFor(() => expect(sync).toHaveProperty("disabled", false));
    fireEvent.click(sync);
    expect(await within(card).findByText("Kept local")).toBeTruthy();
    expect(within(card).getByText("3")).toBeTruthy();
    shell.handlers.sync_now = () => { throw commandError("sync_failed", "daemon", "relay says [code=manifest_rolled_back]"); };
    fireEvent.click(sync);
    expect((await within(card).findByRole("alert")).textContent).toContain("Sync stopped: the relay is serving an older snapshot");
  });

  it("runs the initiator handshake, and the status card follows as soon as it is finished", async () => {
    let done = false;
    const shell = setup({
      sync_status: () => (done ? { ...paired, repo_id: "repo-new" } : unpaired),
      pair_init_start: () => ({ pair_session: "ps-1", pairing_code: ["able", "acid", "acorn", "adobe", "agent", "alarm"], outbound_msg_b64: "T1VU", qr_uri: "orvanta-pair://x" }),
      pair_init_finish: () => {
        done = true;
        return { sealed_handoff_b64: "U0VBTA==", repo_id: "repo-new" };
      },
    });
    expect(await screen.findByText("This vault is not paired")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: /Show pairing code/ }));
    const relay = screen.getByLabelText("Relay URL") as HTMLInputElement;
    expect(relay.value).toBe(DEFAULT_RELAY);
    fireEvent.click(screen.getByRole("button", { name: "Generate pairing code" }));
    expect((await screen.findByTestId("pairing-code")).textContent).toBe("able acid acorn adobe agent alarm");
    const start = shell.callsOf("pair_init_start")[0];
    expect(start).toMatchObject({ relayUrl: DEFAULT_RELAY, force: false });
    expect(start.sessionId).toMatch(/^[0-9a-f]{32}$/);
    const finish = screen.getByRole("button", { name: "Finish pairing" });
    expect(finish).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("3 · Paste the responder's reply"), { target: { value: "  UkVQTFk=\n" } });
    fireEvent.click(finish);
    expect(await screen.findByText("Pairing complete on this side")).toBeTruthy();
    expect(shell.callsOf("pair_init_finish")).toEqual([{ pairSession: "ps-1", peerMsgB64: "UkVQTFk=" }]);
    expect(screen.getByText("U0VBTA==")).toBeTruthy();
    // Before Done: the handoff still shows, and the status card already says paired.
    expect(await screen.findByText("This vault is paired")).toBeTruthy();
    expect(screen.queryByText("This vault is not paired")).toBeNull();
    expect(shell.callsOf("sync_status")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(await screen.findByRole("button", { name: /Enter pairing code/ })).toBeTruthy();
    expect(shell.callsOf("sync_status")).toHaveLength(3);
  });

  it("keeps the responder on its exchange step when finishing fails", async () => {
    const shell = setup({
      sync_status: () => paired,
      pair_accept_start: () => ({ pair_session: "ps-2", outbound_msg_b64: "UkVQ" }),
      pair_accept_finish: () => { throw commandError("not_found", "daemon", "no such session"); },
    });
    fireEvent.click(await screen.findByRole("button", { name: /Enter pairing code/ }));
    const code = screen.getByLabelText("Type the 6 words");
    expect(document.activeElement).toBe(code);
    const go = screen.getByRole("button", { name: "Continue" });
    fireEvent.change(code, { target: { value: "able acid acorn adobe agent" } });
    expect(go).toHaveProperty("disabled", true);
    fireEvent.change(code, { target: { value: "able, acid, acorn, adobe, agent, alarm" } });
    fireEvent.click(go);
    expect(await screen.findByText("UkVQ")).toBeTruthy();
    expect(shell.callsOf("pair_accept_start")).toEqual([{ pairingCode: "able, acid, acorn, adobe, agent, alarm", force: true }]);
    fireEvent.change(screen.getByLabelText("2 · Paste the initiator's message"), { target: { value: "SU5J" } });
    fireEvent.change(screen.getByLabelText("3 · Paste the sealed handoff"), { target: { value: "SEFORA==" } });
    fireEvent.click(screen.getByRole("button", { name: "Finish pairing" }));
    expect(await screen.findByText("That pairing session expired or was already used. Start over from the other device.")).toBeTruthy();
    expect((screen.getByLabelText("3 · Paste the sealed handoff") as HTMLInputElement).value).toBe("SEFORA==");
    expect(shell.callsOf("pair_accept_finish")).toEqual([{ pairSession: "ps-2", peerMsgB64: "SU5J", sealedHandoffB64: "SEFORA==" }]);
  });
});
