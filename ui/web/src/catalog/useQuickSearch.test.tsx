import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import type { SecretMeta } from "../lib/types";
import { installShell, unlockedStatus } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { useQuickSearch, type QuickSearch } from "./useQuickSearch";

let visibility: DocumentVisibilityState = "visible";
const secrets = [{ name: "stripe", kind: "api_key", tags: [] }, { name: "github", kind: "token", tags: [] }] as unknown as SecretMeta[];

let search: QuickSearch;
function Probe({ enabled, releaseWhenHidden, whileQuery }: { enabled: boolean; releaseWhenHidden?: boolean; whileQuery?: boolean }) {
  search = useQuickSearch({ enabled, releaseWhenHidden, whileQuery });
  return null;
}

let listCalls = 0;
function mount(enabled: boolean, releaseWhenHidden?: boolean, whileQuery?: boolean) {
  listCalls = 0;
  installShell({ vault_status: () => unlockedStatus, list_secrets: () => (listCalls += 1, secrets) });
  const ui = (on: boolean) => (
    <I18nProvider>
      <VaultStatusProvider>
        <Probe enabled={on} releaseWhenHidden={releaseWhenHidden} whileQuery={whileQuery} />
      </VaultStatusProvider>
    </I18nProvider>
  );
  const r = render(ui(enabled));
  return (on: boolean) => r.rerender(ui(on));
}

describe("useQuickSearch holds the list only while it is used", () => {
  beforeEach(() => {
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => vi.restoreAllMocks());

  it("lets go of the list when disabled, ignores a list handed to it then, and loads again when enabled", async () => {
    const setEnabled = mount(true);
    await waitFor(() => expect(search.total).toBe(2));
    setEnabled(false);
    expect(search.loaded).toBe(false);
    act(() => search.adopt(secrets));
    expect(search.loaded).toBe(false);
    setEnabled(true);
    await waitFor(() => expect(search.total).toBe(2));
    act(() => search.adopt(secrets.slice(0, 1)));
    expect(search.total).toBe(1);
  });

  it.each([
    { releaseWhenHidden: true, loadedWhileHidden: false },
    { releaseWhenHidden: false, loadedWhileHidden: true },
  ])("a hidden page: releaseWhenHidden $releaseWhenHidden keeps the list: $loadedWhileHidden", async ({ releaseWhenHidden, loadedWhileHidden }) => {
    mount(true, releaseWhenHidden);
    await waitFor(() => expect(search.loaded).toBe(true));
    act(() => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(search.loaded).toBe(loadedWhileHidden);
  });

  it("whileQuery: loads the list when a search starts, searches it, and lets go of it when the query is blank again", async () => {
    mount(true, false, true);
    await waitFor(() => expect(search).toBeDefined());
    await new Promise((r) => setTimeout(r, 20));
    expect(search.loaded).toBe(false);
    expect(listCalls).toBe(0);
    act(() => search.adopt(secrets));
    expect(search.loaded).toBe(false);
    act(() => search.setQuery("  "));
    expect(search.loaded).toBe(false);
    act(() => search.setQuery("str"));
    await waitFor(() => expect(search.results.map((s) => s.name)).toEqual(["stripe"]));
    act(() => search.setQuery("stri"));
    expect(listCalls).toBe(1);
    act(() => search.setQuery(""));
    expect(search.loaded).toBe(false);
  });
});
