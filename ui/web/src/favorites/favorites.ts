// The pinned secrets of this page. The pin lives in the daemon (the secret's
// `pinned` flag); this store answers at once when a star is clicked and keeps
// the person's choice while the daemon's answer is on its way. Older versions
// kept favourites in local storage; the first list moves them to the daemon.
import { useSyncExternalStore } from "react";
import { commandClient } from "../lib/commandClient";
import { readStored, unstore } from "../lib/storage";
import type { SecretMeta } from "../lib/types";

export const LEGACY_FAVORITES_KEY = "orvanta.favorites";

type Listener = () => void;

interface Store {
  pinned: ReadonlySet<string>;
  /** Pin states asked for that the daemon has not yet been seen to report. */
  pending: Map<string, boolean>;
  listeners: Set<Listener>;
  migrationAttempted: boolean;
}

const fresh = (): Store => ({ pinned: new Set(), pending: new Map(), listeners: new Set(), migrationAttempted: false });

let state: Store = fresh();

function sameMembers(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const n of a) if (!b.has(n)) return false;
  return true;
}

function publish(next: ReadonlySet<string>): void {
  if (sameMembers(state.pinned, next)) return;
  state.pinned = next;
  for (const l of [...state.listeners]) l();
}

function withMember(name: string, member: boolean): Set<string> {
  const next = new Set(state.pinned);
  if (member) next.add(name);
  else next.delete(name);
  return next;
}

const isPinned = (s: SecretMeta) => s.pinned === true && !s.deleted_at;

function subscribe(l: Listener): () => void {
  state.listeners.add(l);
  return () => {
    state.listeners.delete(l);
  };
}

const snapshot = () => state.pinned;

/** The names pinned right now; re-renders on every change. */
export function useFavorites(): ReadonlySet<string> {
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

/** The current set, for code outside React. */
export function favoritesNow(): ReadonlySet<string> {
  return state.pinned;
}

/** Flips the pin of `name` at once and asks the daemon; a refusal turns it back. Returns the new state. */
export function toggleFavorite(name: string): boolean {
  const next = !state.pinned.has(name);
  state.pending.set(name, next);
  publish(withMember(name, next));
  commandClient.setSecretPinned(name, next).catch(() => {
    if (state.pending.get(name) === next) state.pending.delete(name);
    publish(withMember(name, !state.pinned.has(name)));
  });
  return next;
}

/** Rebuilds the set from a fresh secret list, then moves the legacy favourites once. */
export function syncFavorites(list: readonly SecretMeta[]): Promise<void> {
  const next = new Set(list.filter(isPinned).map((s) => s.name));
  for (const [name, want] of [...state.pending]) {
    if (next.has(name) === want) {
      state.pending.delete(name);
    } else if (want) {
      next.add(name);
    } else {
      next.delete(name);
    }
  }
  publish(next);
  return migrate(list);
}

/** Brings one freshly described secret in line. */
export function syncFavorite(secret: SecretMeta): void {
  const want = state.pending.get(secret.name);
  if (want !== undefined) {
    if ((secret.pinned === true) === want) state.pending.delete(secret.name);
    return;
  }
  publish(withMember(secret.name, isPinned(secret)));
}

/** Drops a deleted secret. */
export function forgetFavorite(name: string): void {
  if (!state.pinned.has(name)) return;
  state.pending.delete(name);
  publish(withMember(name, false));
}

function legacyNames(): string[] {
  const raw = readStored(LEGACY_FAVORITES_KEY);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed) || !parsed.every((n) => typeof n === "string")) return [];
    return parsed as string[];
  } catch {
    return [];
  }
}

async function migrate(list: readonly SecretMeta[]): Promise<void> {
  if (state.migrationAttempted) return;
  state.migrationAttempted = true;
  const legacy = legacyNames();
  if (legacy.length === 0) return;
  if (list.some((s) => s.pinned === true)) {
    unstore(LEGACY_FAVORITES_KEY);
    return;
  }
  const live = new Set(list.filter((s) => !s.deleted_at).map((s) => s.name));
  let incomplete = false;
  for (const name of legacy) {
    if (!live.has(name)) continue;
    try {
      const answer = await commandClient.setSecretPinned(name, true);
      if (answer?.pinned === true) publish(withMember(name, true));
      else incomplete = true;
    } catch {
      incomplete = true;
    }
  }
  if (!incomplete) unstore(LEGACY_FAVORITES_KEY);
}

/** Starts over, as a new page would. For tests. */
export function resetFavoritesForTest(): void {
  state = fresh();
}
