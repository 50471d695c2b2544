import { beforeEach, describe, expect, it } from "vitest";
import { commandError, installShell } from "../test/fakeShell";
import type { SecretMeta } from "../lib/types";
import {
  LEGACY_FAVORITES_KEY, favoritesNow, forgetFavorite, resetFavoritesForTest, syncFavorite, syncFavorites, toggleFavorite,
} from "./favorites";

const secret = (name: string, extra: Partial<SecretMeta> = {}): SecretMeta => ({ name, kind: "token", ...extra });
const settle = () => new Promise((r) => setTimeout(r, 0));
const members = () => [...favoritesNow()].sort();

beforeEach(() => {
  resetFavoritesForTest();
  localStorage.clear();
});

describe("favourites store", () => {
  it("keeps a toggled star through a stale list and clears the override once the daemon agrees", async () => {
    installShell({ set_secret_pinned: (a) => secret(a.name as string, { pinned: a.pinned as boolean }) });
    await syncFavorites([secret("A"), secret("B", { pinned: true })]);
    expect(members()).toEqual(["B"]);
    expect(toggleFavorite("A")).toBe(true);
    expect(toggleFavorite("B")).toBe(false);
    await settle();
    await syncFavorites([secret("A"), secret("B", { pinned: true })]);
    expect(members()).toEqual(["A"]);
    await syncFavorites([secret("A", { pinned: true }), secret("B")]);
    // Override gone: the daemon's word counts again.
    await syncFavorites([secret("A"), secret("B")]);
    expect(members()).toEqual([]);
  });

  it("turns the star back when the daemon refuses", async () => {
    installShell({ set_secret_pinned: () => { throw commandError("locked"); } });
    await syncFavorites([secret("A")]);
    toggleFavorite("A");
    expect(members()).toEqual(["A"]);
    await settle();
    expect(members()).toEqual([]);
    await syncFavorites([secret("A")]);
    expect(members()).toEqual([]);
  });

  it("follows a described secret unless an override is pending, and forgets a deleted one", async () => {
    installShell({ set_secret_pinned: () => new Promise(() => {}) });
    syncFavorite(secret("A", { pinned: true }));
    syncFavorite(secret("B", { pinned: true, deleted_at: "2025-01-01T00:00:00Z" }));
    expect(members()).toEqual(["A"]);
    toggleFavorite("A");
    syncFavorite(secret("A", { pinned: true }));
    expect(members()).toEqual([]);
    syncFavorite(secret("A", { pinned: false }));
    syncFavorite(secret("A", { pinned: true }));
    expect(members()).toEqual(["A"]);
    forgetFavorite("A");
    expect(members()).toEqual([]);
  });
});

describe("moving legacy favourites", () => {
  it("pins the legacy names that are live secrets and drops the key, skipping deleted ones", async () => {
    localStorage.setItem(LEGACY_FAVORITES_KEY, JSON.stringify(["A", "GONE", "DEL"]));
    const shell = installShell({ set_secret_pinned: (a) => secret(a.name as string, { pinned: true }) });
    await syncFavorites([secret("A"), secret("DEL", { deleted_at: "2025-01-01T00:00:00Z" })]);
    expect(shell.callsOf("set_secret_pinned")).toEqual([{ name: "A", pinned: true }]);
    expect(members()).toEqual(["A"]);
    expect(localStorage.getItem(LEGACY_FAVORITES_KEY)).toBeNull();
  });

  it("discards the legacy list without a command when the daemon already holds pins", async () => {
    localStorage.setItem(LEGACY_FAVORITES_KEY, JSON.stringify(["A"]));
    const shell = installShell({});
    await syncFavorites([secret("A"), secret("B", { pinned: true })]);
    expect(shell.calls).toEqual([]);
    expect(localStorage.getItem(LEGACY_FAVORITES_KEY)).toBeNull();
  });

  it("keeps the key for the next start when a pin fails, and tries only once per page", async () => {
    localStorage.setItem(LEGACY_FAVORITES_KEY, JSON.stringify(["A", "B"]));
    const shell = installShell({
      set_secret_pinned: (a) => {
        if (a.name === "A") throw commandError("internal");
        return secret("B", { pinned: true });
      },
    });
    await syncFavorites([secret("A"), secret("B")]);
    expect(members()).toEqual(["B"]);
    expect(localStorage.getItem(LEGACY_FAVORITES_KEY)).not.toBeNull();
    await syncFavorites([secret("A"), secret("B", { pinned: true })]);
    expect(shell.callsOf("set_secret_pinned")).toHaveLength(2);
  });

  it.each([["not json"], ['{"a":1}'], ['["A", 3]']])("reads %s as no legacy list", async (raw) => {
    localStorage.setItem(LEGACY_FAVORITES_KEY, raw);
    const shell = installShell({});
    await syncFavorites([secret("A")]);
    expect(shell.calls).toEqual([]);
  });
});
