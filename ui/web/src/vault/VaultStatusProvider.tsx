import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commandClient, forgetHeldLists } from "../lib/commandClient";
import { sameJson } from "../lib/sameJson";
import { listen } from "../shell/bridge";
import type { VaultStatus } from "../lib/types";
import { takeEarlyStatus } from "./earlyStatus";
import { announceDaemonAnswers } from "./daemonAnswers";
import { ToldRequestsContext, useToldRequestsStore } from "./toldRequests";
import { announceUnlockedHere, VaultReadableContext, VaultUnlocksContext } from "./unlocks";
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

/**
 * The shell reads the vault's status every two seconds while a window is shown
 * and tells every page when it changed ("vault-changed" with the status), so
 * a lock or an unlock made elsewhere shows within those two seconds without
 * the page doing anything while nothing changes. The page's own read runs
 * when the window is shown again and then at this slower pace, in case a
 * change was told while the page could not hear it.
 */
export const STATUS_POLL_MS = 30_000;
/**
 * A window that cannot hear the shell (the popover and quick access may not
 * listen to its events) reads the status itself at the shell's pace.
 */
export const OWN_STATUS_POLL_MS = 2_000;
/** A status call unanswered for this long counts as a daemon that is not answering. */
export const NOT_ANSWERING_AFTER_MS = 6000;

const unreachable = (prev: VaultStatus | null): VaultStatus => ({
  protocol_version: prev?.protocol_version ?? 0,
  vault_path: prev?.vault_path ?? "",
  unlocked: false,
  daemon_reachable: false,
  outdated_daemon: false,
});

const isUnlockedHere = (payload: unknown) =>
  typeof payload === "object" && payload !== null && (payload as { unlockedHere?: unknown }).unlockedHere === true;

/**
 * What the shell's own status read told: a status, a failed read (null), or
 * a read that has waited past NOT_ANSWERING_AFTER_MS; undefined for any other
 * payload, which asks the page to read the status itself.
 */
type Told = { status: VaultStatus | null } | { answering: false };

function toldByShell(payload: unknown): Told | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const p = payload as { status?: unknown; answering?: unknown };
  if (p.answering === false) return { answering: false };
  if (p.status === null) return { status: null };
  const s = p.status as Partial<VaultStatus> | undefined;
  if (typeof s === "object" && s !== null && typeof s.unlocked === "boolean" && typeof s.daemon_reachable === "boolean") {
    return { status: s as VaultStatus };
  }
  return undefined;
}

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

  // A status read, by the page or by the shell; null when the read failed.
  const apply = useCallback((s: VaultStatus | null) => {
    // The same answer as last time keeps the status on screen: nothing
    // that reads it renders again between changes.
    setStatus((prev) => {
      const next = s ?? unreachable(prev);
      return prev !== null && sameJson(prev, next) ? prev : next;
    });
    setAnswering(true);
    setStale(false);
    if (s?.daemon_reachable === true) announceDaemonAnswers();
  }, []);

  // Orders the page's own reads and what the shell tells: a read asked for
  // before the shell told a status may show the state before it.
  const order = useRef({ next: 0, told: 0 });

  const refresh = useCallback(async () => {
    const asked = ++order.current.next;
    let s: VaultStatus | null = null;
    try {
      const earlier = pending.current;
      pending.current = null;
      s = (earlier && (await earlier)) || (await commandClient.vaultStatus());
    } catch {
      s = null;
    }
    if (alive.current && order.current.told < asked) apply(s);
  }, [apply]);

  const lock = useCallback(async () => {
    try {
      await commandClient.vaultLock();
    } catch {
      // The status poll shows whatever state the vault is in.
    }
    await refresh();
  }, [refresh]);

  // A daemon that accepts and never answers: the call stays pending and the
  // next polls are skipped. Once a read has waited NOT_ANSWERING_AFTER_MS (the
  // shell says so then; the page sees it at its next poll) the window shows
  // the daemon as not answering (not reachable, but running), until a read
  // answers.
  const notAnswering = useCallback(() => {
    setStatus((prev) => (prev && !prev.daemon_reachable && !prev.unlocked ? prev : unreachable(prev)));
    setAnswering(false);
    setStale(false);
  }, []);
  const onWaiting = useCallback((waitedMs: number) => {
    if (waitedMs >= NOT_ANSWERING_AFTER_MS && alive.current) notAnswering();
  }, [notAnswering]);

  const [hearsShell, setHearsShell] = useState(true);
  usePolling(refresh, hearsShell ? STATUS_POLL_MS : OWN_STATUS_POLL_MS, true, { onWaiting, whileLocked: true });

  // Each change from a status that said locked to one that says unlocked,
  // which every polled screen follows with a fresh read. Counted as the
  // status renders, so that the screens see the vault readable and the
  // unlock in the same render, and read once for it.
  const [unlocks, setUnlocks] = useState(0);
  const [seenLocked, setSeenLocked] = useState(false);
  const [counted, setCounted] = useState<VaultStatus | null>(null);
  if (status !== counted) {
    setCounted(status);
    if (status !== null && !status.unlocked) setSeenLocked(true);
    else if (status !== null && seenLocked) {
      setSeenLocked(false);
      setUnlocks((n) => n + 1);
    }
  }
  // Unlocked through this window and not yet confirmed by a status: the
  // screens read at once rather than after the status answer.
  const [openedHere, setOpenedHere] = useState(false);
  useEffect(() => {
    if (status === null || status.unlocked) return;
    setOpenedHere(false);
    // The polls' list of secrets goes with the lock.
    forgetHeldLists();
  }, [status]);

  const unlockedHere = useCallback(() => {
    // The status is asked for first: its short answer, which the unlocked
    // frame waits for, does not queue behind the screens' longer reads.
    void refresh();
    announceUnlockedHere();
    setOpenedHere(true);
    setSeenLocked(false);
    setUnlocks((n) => n + 1);
  }, [refresh]);

  // The vault changed outside the page. With the status the shell read, that
  // status is shown; while the window is hidden it is left for the read that
  // comes when the window shows again, which also ends the stale state.
  // Unlocked through this window's own form (the shell's), the screens read
  // the vault at once, beside the status asked for now. Any other change is
  // read now rather than at the next poll.
  useEffect(() => {
    let off: (() => void) | null = null;
    let mounted = true;
    listen("vault-changed", (payload) => {
      if (isUnlockedHere(payload)) {
        unlockedHere();
        return;
      }
      const told = toldByShell(payload);
      if (told === undefined) {
        void refresh();
        return;
      }
      if (isHidden() || !alive.current) return;
      order.current.told = ++order.current.next;
      if ("answering" in told) notAnswering();
      else apply(told.status);
    }).then(
      (u) => {
        if (mounted) off = u;
        else u();
      },
      () => {
        if (mounted) setHearsShell(false);
      },
    );
    return () => {
      mounted = false;
      off?.();
    };
  }, [refresh, unlockedHere, apply, notAnswering]);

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

  // Polls of the vault's data wait while it is locked, or not known yet:
  // their reads would be answered "locked". The status reads go on.
  const readable = openedHere || status?.unlocked === true;
  const requests = useToldRequestsStore();

  return (
    <VaultStatusContext.Provider value={value}>
      <VaultUnlocksContext.Provider value={unlocks}>
        <VaultReadableContext.Provider value={readable}>
          <ToldRequestsContext.Provider value={requests}>{children}</ToldRequestsContext.Provider>
        </VaultReadableContext.Provider>
      </VaultUnlocksContext.Provider>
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
