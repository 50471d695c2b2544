import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commandClient, forgetHeldLists } from "../lib/commandClient";
import { sameJson } from "../lib/sameJson";
import { listen } from "../shell/bridge";
import type { VaultStatus } from "../lib/types";
import { takeEarlyStatus } from "./earlyStatus";
import { announceUnlockedHere, VaultUnlocksContext } from "./unlocks";
import { usePolling } from "./usePolling";

export interface VaultStatusValue {
  status: VaultStatus | null;
  locked: boolean;
  stale: boolean;
  daemonReachable: boolean;
  /** False while a status call has waited past NOT_ANSWERING_AFTER_MS: the daemon accepts but does not answer. */
  daemonAnswering: boolean;
  refresh: () => Promise<void>;
  lock: () => Promise<void>;
  /**
   * This window has just unlocked the vault: the screens read it at once,
   * beside the status asked for now, rather than after the status answer.
   */
  unlockedHere: () => void;
}

const VaultStatusContext = createContext<VaultStatusValue | null>(null);

const POLL_MS = 2000;
/** A status call unanswered for this long counts as a daemon that is not answering. */
export const NOT_ANSWERING_AFTER_MS = 3 * POLL_MS;

const unreachable = (prev: VaultStatus | null): VaultStatus => ({
  protocol_version: prev?.protocol_version ?? 0,
  vault_path: prev?.vault_path ?? "",
  unlocked: false,
  daemon_reachable: false,
  outdated_daemon: false,
});

const isUnlockedHere = (payload: unknown) =>
  typeof payload === "object" && payload !== null && (payload as { unlockedHere?: unknown }).unlockedHere === true;

const isHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

export function VaultStatusProvider({ children }: { children: ReactNode }) {
  const [first] = useState(takeEarlyStatus);
  const [status, setStatus] = useState<VaultStatus | null>(() => first?.value ?? null);
  const [stale, setStale] = useState<boolean>(isHidden);
  const [answering, setAnswering] = useState(true);
  const alive = useRef(true);
  // The early request still on its way: the first refresh waits for it
  // rather than asking again.
  const pending = useRef(first && first.value === undefined ? first.promise : null);

  useEffect(() => {
    alive.current = true;
    const onVisibility = () => {
      if (isHidden()) setStale(true);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      alive.current = false;
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);

  const refresh = useCallback(async () => {
    try {
      const earlier = pending.current;
      pending.current = null;
      const s = (earlier && (await earlier)) || (await commandClient.vaultStatus());
      if (!alive.current) return;
      // The same answer as last time keeps the status on screen: nothing
      // that reads it renders again between changes.
      setStatus((prev) => (prev !== null && sameJson(prev, s) ? prev : s));
    } catch {
      if (!alive.current) return;
      setStatus((prev) => {
        const next = unreachable(prev);
        return prev !== null && sameJson(prev, next) ? prev : next;
      });
    }
    setAnswering(true);
    setStale(false);
  }, []);

  const lock = useCallback(async () => {
    try {
      await commandClient.vaultLock();
    } catch {
      // The status poll shows whatever state the vault is in.
    }
    await refresh();
  }, [refresh]);

  // A daemon that accepts and never answers: the call stays pending and the
  // next polls are skipped; after a few intervals the window shows the daemon
  // as not answering (not reachable, but running), until the call answers.
  const onWaiting = useCallback((waitedMs: number) => {
    if (waitedMs < NOT_ANSWERING_AFTER_MS || !alive.current) return;
    setStatus((prev) => (prev && !prev.daemon_reachable && !prev.unlocked ? prev : unreachable(prev)));
    setAnswering(false);
    setStale(false);
  }, []);

  usePolling(refresh, POLL_MS, true, { onWaiting });

  // Each change from a status that said locked to one that says unlocked,
  // which every polled screen follows with a fresh read.
  const [unlocks, setUnlocks] = useState(0);
  const seenLocked = useRef(false);
  useEffect(() => {
    if (status === null) return;
    if (!status.unlocked) {
      seenLocked.current = true;
      // The polls' list of secrets goes with the lock.
      forgetHeldLists();
    } else if (seenLocked.current) {
      seenLocked.current = false;
      setUnlocks((n) => n + 1);
    }
  }, [status]);

  const unlockedHere = useCallback(() => {
    // The status is asked for first: its short answer, which the unlocked
    // frame waits for, does not queue behind the screens' longer reads.
    void refresh();
    announceUnlockedHere();
    seenLocked.current = false;
    setUnlocks((n) => n + 1);
  }, [refresh]);

  // The vault changed outside the page: read the new state now rather than
  // at the next poll. Unlocked through this window's own form (the shell's),
  // the screens read the vault at once, beside that status.
  useEffect(() => {
    let off: (() => void) | null = null;
    let mounted = true;
    listen("vault-changed", (payload) => {
      if (isUnlockedHere(payload)) unlockedHere();
      else void refresh();
    }).then(
      (u) => {
        if (mounted) off = u;
        else u();
      },
      () => {},
    );
    return () => {
      mounted = false;
      off?.();
    };
  }, [refresh, unlockedHere]);

  const value = useMemo<VaultStatusValue>(() => ({
    status,
    locked: stale || status === null || !status.unlocked,
    stale,
    daemonReachable: status ? status.daemon_reachable : true,
    daemonAnswering: answering,
    refresh,
    lock,
    unlockedHere,
  }), [status, stale, answering, refresh, lock, unlockedHere]);

  return (
    <VaultStatusContext.Provider value={value}>
      <VaultUnlocksContext.Provider value={unlocks}>{children}</VaultUnlocksContext.Provider>
    </VaultStatusContext.Provider>
  );
}

export function useVaultStatus(): VaultStatusValue {
  const v = useContext(VaultStatusContext);
  if (!v) throw new Error("useVaultStatus must be used inside <VaultStatusProvider>");
  return v;
}

/** Locked, except while the window is stale and the last status said unlocked. */
export function useReallyLocked(): boolean {
  const { locked, stale, status } = useVaultStatus();
  return locked && !(stale && status?.unlocked === true);
}
