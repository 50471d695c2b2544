import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commandClient } from "../lib/commandClient";
import type { VaultStatus } from "../lib/types";
import { usePolling } from "./usePolling";

export interface VaultStatusValue {
  status: VaultStatus | null;
  locked: boolean;
  stale: boolean;
  daemonReachable: boolean;
  refresh: () => Promise<void>;
  lock: () => Promise<void>;
}

const VaultStatusContext = createContext<VaultStatusValue | null>(null);

const isHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

// The first status, asked for as soon as the page's code runs: null when it
// failed (the provider then asks again itself), undefined while it is on its
// way.
interface EarlyStatus {
  promise: Promise<VaultStatus | null>;
  value?: VaultStatus | null;
}
let early: EarlyStatus | null = null;

/** Asks for the vault status now, for the first provider to mount; settles with the answer. */
export function preloadVaultStatus(): Promise<VaultStatus | null> {
  if (early) return early.promise;
  const entry: EarlyStatus = { promise: commandClient.vaultStatus().catch(() => null) };
  void entry.promise.then((v) => {
    entry.value = v;
  });
  early = entry;
  return entry.promise;
}

/**
 * Asks for the vault status now (as preloadVaultStatus) and settles once it
 * is in, or after `ms` at the most: the page's first frame waits for it, so
 * that it shows the status rather than a placeholder replaced at once.
 */
export function preloadVaultStatusWithin(ms: number): Promise<void> {
  const answer = preloadVaultStatus();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    void answer.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

function takeEarlyStatus(): EarlyStatus | null {
  const e = early;
  early = null;
  return e;
}

export function VaultStatusProvider({ children }: { children: ReactNode }) {
  const [first] = useState(takeEarlyStatus);
  const [status, setStatus] = useState<VaultStatus | null>(() => first?.value ?? null);
  const [stale, setStale] = useState<boolean>(isHidden);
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
      setStatus(s);
    } catch {
      if (!alive.current) return;
      setStatus((prev) => ({
        protocol_version: prev?.protocol_version ?? 0,
        vault_path: prev?.vault_path ?? "",
        unlocked: false,
        daemon_reachable: false,
        outdated_daemon: false,
      }));
    }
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

  usePolling(refresh, 2000);

  const value = useMemo<VaultStatusValue>(() => ({
    status,
    locked: stale || status === null || !status.unlocked,
    stale,
    daemonReachable: status ? status.daemon_reachable : true,
    refresh,
    lock,
  }), [status, stale, refresh, lock]);

  return <VaultStatusContext.Provider value={value}>{children}</VaultStatusContext.Provider>;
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
