import { act, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { resetFavoritesForTest } from "../favorites/favorites";
import { I18nProvider } from "../i18n";
import type { SecretMeta } from "../lib/types";
import { commandError, installShell, unlockedStatus } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { sample } from "./harness";
import { SecretsViewProvider, useSecretsView, type SecretsView } from "./SecretsViewProvider";

let view: SecretsView;
function Probe() {
  view = useSecretsView();
  return null;
}

beforeEach(() => {
  resetFavoritesForTest();
  sessionStorage.clear();
});

// The workspace's list as the secrets screen holds it.
function renderWorkspace() {
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={["/secrets"]}>
        <VaultStatusProvider>
          <SecretsViewProvider>
            <Probe />
          </SecretsViewProvider>
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
}

describe("the workspace's list across reloads", () => {
  it("keeps the list it holds when a reload brings the same records, takes a changed one, and reloads spaces either way", async () => {
    let answer: SecretMeta[] = structuredClone(sample);
    const shell = installShell({ vault_status: () => unlockedStatus, list_secrets: () => answer, space_list: () => [] });
    renderWorkspace();
    await waitFor(() => expect(view.secrets).not.toBeNull());
    const held = view.secrets;
    const groups = view.groups;
    const spaceCalls = () => shell.callsOf("space_list").length;
    await waitFor(() => expect(spaceCalls()).toBeGreaterThan(0));
    const before = spaceCalls();

    answer = structuredClone(sample);
    await act(() => view.refresh());
    expect(view.secrets).toBe(held);
    expect(view.groups).toBe(groups);
    await waitFor(() => expect(spaceCalls()).toBe(before + 1));

    answer = structuredClone(sample);
    answer[1].rotation!.days_remaining = -2;
    await act(() => view.refresh());
    expect(view.secrets).not.toBe(held);
    expect(view.secrets![1].rotation!.days_remaining).toBe(-2);
    await waitFor(() => expect(spaceCalls()).toBe(before + 2));
  });
});

describe("the workspace's list on an unlock in this window", () => {
  it("is asked for once, as the unlock is announced and before the status answers, and shown from that answer", async () => {
    let unlockedNow = false;
    let holdStatus = false;
    let answerStatus: (v: unknown) => void = () => {};
    const shell = installShell({
      vault_status: () => (holdStatus ? new Promise((r) => (answerStatus = r)) : { ...unlockedStatus, unlocked: unlockedNow }),
      list_secrets: () => {
        if (!unlockedNow) throw commandError("locked");
        return sample;
      },
      space_list: () => [],
    });
    renderWorkspace();
    await waitFor(() => expect(shell.callsOf("vault_status").length).toBeGreaterThan(0));
    await act(async () => {});
    expect(view.secrets).toBeNull();
    // Locked: the list is not asked for.
    const before = shell.callsOf("list_secrets").length;
    expect(before).toBe(0);

    unlockedNow = true;
    holdStatus = true;
    // The list goes out with the event itself, before anything renders for it,
    // and just before it the stored spaces, whose short answer is in for the
    // list's first showing.
    shell.emit("vault-changed", { unlockedHere: true });
    expect(shell.callsOf("list_secrets")).toHaveLength(before + 1);
    expect(shell.calls.slice(-2).map((c) => c.cmd)).toEqual(["space_list", "list_secrets"]);
    await waitFor(() => expect(view.secrets).toHaveLength(sample.length));
    await act(async () => answerStatus({ ...unlockedStatus, unlocked: true }));
    expect(shell.callsOf("list_secrets")).toHaveLength(before + 1);
    expect(shell.callsOf("space_list")).toHaveLength(1);
  });
});
