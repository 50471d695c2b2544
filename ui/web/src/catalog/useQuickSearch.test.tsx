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
function Probe({ enabled, releaseWhenHidden, whileQuery, keepShown, limit }: {
  enabled: boolean; releaseWhenHidden?: boolean; whileQuery?: boolean; keepShown?: boolean; limit?: number;
}) {
  search = useQuickSearch({ enabled, releaseWhenHidden, whileQuery, keepShown, limit });
  return null;
}

let listCalls = 0;
function mount(enabled: boolean, releaseWhenHidden?: boolean, whileQuery?: boolean,
  extra: { keepShown?: boolean; limit?: number; list?: () => unknown } = {}) {
  listCalls = 0;
  const list = extra.list ?? (() => secrets);
  installShell({ vault_status: () => unlockedStatus, list_secrets: () => (listCalls += 1, list()) });
  const ui = (on: boolean) => (
    <I18nProvider>
      <VaultStatusProvider>
        <Probe enabled={on} releaseWhenHidden={releaseWhenHidden} whileQuery={whileQuery} keepShown={extra.keepShown} limit={extra.limit} />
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

  it("keepShown: a blank query keeps only the records it shows; a search loads the whole list, showing the old results until it comes", async () => {
    // Answers wait until released, so the test sees what shows in between.
    let release: (() => void)[] = [];
    const list = () => new Promise((resolve) => release.push(() => resolve(secrets)));
    const answer = async () => {
      await waitFor(() => expect(release.length).toBeGreaterThan(0));
      act(() => release.shift()!());
    };
    mount(true, false, false, { keepShown: true, limit: 1, list });
    await answer();
    await waitFor(() => expect(search.loaded).toBe(true));
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    expect(search.total).toBe(2);

    act(() => search.setQuery("str"));
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    expect(search.current?.name).toBe("github");
    await answer();
    await waitFor(() => expect(search.results.map((s) => s.name)).toEqual(["stripe"]));
    expect(listCalls).toBe(2);

    // Blank again: the whole list is let go, so the next search has to load it.
    act(() => search.setQuery(""));
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    act(() => search.setQuery("st"));
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    await answer();
    await waitFor(() => expect(search.results.map((s) => s.name)).toEqual(["stripe"]));
    expect(listCalls).toBe(3);

    // A hidden page keeps the records a blank query shows, not the list.
    act(() => {
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    });
    act(() => search.reset());
    expect(search.loaded).toBe(true);
    expect(search.total).toBe(2);
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    act(() => search.setQuery("str"));
    expect(search.results.map((s) => s.name)).toEqual(["github"]);
    release = [];
  });
});
