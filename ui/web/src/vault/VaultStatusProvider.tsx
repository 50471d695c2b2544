import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commandClient } from "../lib/commandClient";
import type { VaultStatus } from "../lib/types";
import { takeEarlyStatus } from "./earlyStatus";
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
