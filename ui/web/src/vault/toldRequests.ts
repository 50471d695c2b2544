import { createContext, useContext, useEffect, useRef, useState } from "react";
import { useShellEvent } from "../shell/useShellEvent";
import { useVaultReadable, useVaultUnlocks } from "./unlocks";
import { usePolling } from "./usePolling";

/**
 * What a page shows as it comes: approvals waiting for the person's decision,
 * reveal requests filed by agents, and what the frame's health badge counts
 * (the health scan and the overdue rotations), heard for as long as the page
 * runs, the activity log's newest page, heard by the screens that show it
 * while they are mounted, and the Status screen's counts of secrets and sync
 * state, heard by it while it is mounted. The shell reads each while the
 * vault is unlocked and a window that listens to it is shown (the badge's
 * every 30 s, the Status screen's every 10 s, the rest every five seconds),
 * and tells the page ("vault-requests" with `{approvals}`, `{reveals}`,
 * `{health}` or `{rotation}`, "vault-activity" with `{activity}`,
 * "vault-summary" with `{secrets}` or `{sync}`) only when a value changed,
 * and once when the page starts listening. A page that has heard a value
 * makes no read of it on its own; a page that has not (one that cannot
 * listen, or before the shell's first answer) reads it itself at the poll's
 * pace, except at an unlock while it listens: the shell reads every value
 * then.
 */
export const REQUESTS_EVENT = "vault-requests";
export const ACTIVITY_EVENT = "vault-activity";
export const SUMMARY_EVENT = "vault-summary";
/** How many entries the shell's read of the activity log has, from the newest. */
export const ACTIVITY_TOLD = 100;

export type RequestKind = "approvals" | "reveals" | "activity" | "health" | "rotation" | "secrets" | "sync";

/** The count of the vault's secrets, and how many of them are view-protected. */
export interface SecretCounts {
  count: number;
  protected: number;
}

const isObject = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);
// The health scan, the counts and the sync state are objects (the sync state
// null when the shell's read failed); every other value a list.
const KINDS: readonly [RequestKind, (v: unknown) => boolean][] = [
  ["approvals", Array.isArray],
  ["reveals", Array.isArray],
  ["activity", Array.isArray],
  ["health", isObject],
  ["rotation", Array.isArray],
  ["secrets", (v) => isObject(v) && typeof (v as SecretCounts).count === "number" && typeof (v as SecretCounts).protected === "number"],
  ["sync", (v) => v === null || isObject(v)],
];

type Subscriber = (value: unknown) => void;

export class ToldRequests {
  /** Whether the shell has taken the page's subscription, and so tells the values it reads at an unlock. */
  listening = false;
  private readonly values = new Map<RequestKind, unknown>();
  private readonly subscribers = new Map<RequestKind, Set<Subscriber>>();

  held(kind: RequestKind): unknown {
    return this.values.get(kind);
  }

  /** What the shell told: each value it carries goes to the kind's subscribers. */
  tell(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    for (const [kind, fits] of KINDS) {
      const value = (payload as Record<string, unknown>)[kind];
      if (!fits(value)) continue;
      // Shared by every subscriber: frozen, as the page's shared reads are.
      const shared = Object.freeze(value);
      this.values.set(kind, shared);
      for (const s of Array.from(this.subscribers.get(kind) ?? [])) s(shared);
    }
  }

  subscribe(kind: RequestKind, s: Subscriber): () => void {
    let set = this.subscribers.get(kind);
    if (!set) this.subscribers.set(kind, (set = new Set()));
    set.add(s);
    return () => set.delete(s);
  }
}

export const ToldRequestsContext = createContext<ToldRequests | null>(null);

/** A store of what the shell tells under `event`, hearing it while mounted. */
export function useToldStore(event: string): ToldRequests {
  const [store] = useState(() => new ToldRequests());
  // A window that may not listen reads the values itself.
  useShellEvent(event, (payload) => store.tell(payload), () => {
    store.listening = true;
  });
  return store;
}

/** The page's store of told requests, hearing the shell while mounted. */
export function useToldRequestsStore(): ToldRequests {
  return useToldStore(REQUESTS_EVENT);
}

/**
 * Hands `use` each value of `kind`: as the shell tells it once it has, else
 * as `read` answers every `intervalMs` (a failed read goes to `onError`).
 * Reads of the page's own pause while the vault is locked, as every poll's.
 */
export function useRequests<T>(kind: RequestKind, ...reading: Reading<T>): void {
  useTold(useContext(ToldRequestsContext), kind, ...reading);
}

/** How a page reads a value itself, and what it does with each. */
export type Reading<T> = [
  read: () => Promise<T>,
  use: (value: T) => unknown,
  intervalMs: number,
  onError?: (e: unknown) => void,
];

/**
 * Hands `use` the activity log's newest entries (the shell's read has
 * ACTIVITY_TOLD of them) while the component is mounted: as the shell tells
 * them, else as `read` answers every `intervalMs`. The shell reads the log
 * only while a screen that shows it listens.
 */
export function useToldActivity<T>(...reading: Reading<readonly T[]>): void {
  useTold(useToldStore(ACTIVITY_EVENT), "activity", ...reading);
}

/** Hands `use` each value of `kind` as `store` hears it, else as `read` answers, as useRequests. */
export function useTold<T>(store: ToldRequests | null, kind: RequestKind, ...reading: Reading<T>): void {
  const [read, use, intervalMs, onError] = reading;
  const latest = useRef({ use, onError });
  latest.current = { use, onError };
  const [heard, setHeard] = useState(() => store?.held(kind) !== undefined);
  useEffect(() => {
    if (!store) return;
    const told = (value: unknown) => {
      setHeard(true);
      void latest.current.use(value as T);
    };
    const held = store.held(kind);
    if (held !== undefined) told(held);
    return store.subscribe(kind, told);
  }, [store, kind]);

  // A window shown again reads at once, as its polls would: the shell reads
  // nothing while it is hidden.
  const readable = useVaultReadable();
  useEffect(() => {
    if (!heard || !readable) return;
    const onVisible = () => {
      if (document.visibilityState === "hidden") return;
      read().then((value) => latest.current.use(value), (e: unknown) => latest.current.onError?.(e));
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [heard, readable, read]);

  // The shell reads every value when the vault becomes unlocked, and tells
  // it: a page that listens takes that answer rather than reading the same
  // beside it while it draws the unlocked vault. Told nothing by its next
  // poll (the shell's read failed), it reads itself.
  const unlocks = useVaultUnlocks();
  const polledAt = useRef(unlocks);
  usePolling(async () => {
    const afterUnlock = polledAt.current !== unlocks;
    polledAt.current = unlocks;
    if (afterUnlock && store?.listening) return;
    let value: T;
    try {
      value = await read();
    } catch (e) {
      latest.current.onError?.(e);
      return;
    }
    // The shell may have told a value while this read was on its way: the
    // told one is the newer.
    if (store?.held(kind) !== undefined) return;
    await latest.current.use(value);
  }, intervalMs, !heard);
}
