import { useEffect, useRef } from "react";
import { every } from "./pollClock";
import { useVaultReadable, useVaultUnlocks } from "./unlocks";

export interface PollingOptions {
  /**
   * Called instead of the callback when a poll is due while the previous call
   * has not answered yet, with how long (ms) that call has been waiting.
   */
  onWaiting?: (waitedMs: number) => void;
  /**
   * Polls while the vault cannot be read too: the status's own reads. Every
   * other poll pauses while the vault is locked, since it could only be
   * answered "locked", and runs at once when it can be read again.
   */
  whileLocked?: boolean;
}

/**
 * Runs the latest callback at once and then every `intervalMs` while enabled,
 * the document is visible and (unless `whileLocked`) the vault can be read.
 * Hidden: the timer stops. Visible again, or focused while stopped: the
 * callback runs at once and the timer restarts. The page's polls share one
 * timer (pollClock): polls due together run in one wake-up.
 *
 * Polls never overlap: while the promise of the last call is pending, a due
 * poll is skipped (a daemon that does not answer then costs one call, not one
 * per interval).
 *
 * When the vault becomes unlocked (inside a vault status provider) the
 * callback runs at once and the timer restarts, so that what was read while
 * the vault was locked does not stay on screen for a whole interval; a call
 * still pending then is followed by one more as soon as it answers.
 */
export function usePolling(
  callback: () => void | Promise<unknown>,
  intervalMs: number,
  enabled = true,
  options: PollingOptions = {},
): void {
  const latest = useRef(callback);
  latest.current = callback;
  const latestOptions = useRef(options);
  latestOptions.current = options;
  // When the call still waiting for its answer started; kept across restarts
  // of the timer, since the call itself goes on.
  const waitingSince = useRef<number | null>(null);
  const unlocks = useVaultUnlocks();
  const readable = useVaultReadable();
  const on = enabled && (readable || options.whileLocked === true);
  const seenUnlocks = useRef(unlocks);
  // A read owed to an unlock that came while a call was pending, and the
  // running timer's tick that makes it.
  const owed = useRef(false);
  const liveTick = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (!on) return;
    const unlocked = seenUnlocks.current !== unlocks;
    seenUnlocks.current = unlocks;
    let timer: (() => void) | null = null;
    const tick = () => {
      if (waitingSince.current !== null) {
        if (unlocked) owed.current = true;
        latestOptions.current.onWaiting?.(performance.now() - waitingSince.current);
        return;
      }
      try {
        const r = latest.current();
        if (r && typeof (r as Promise<unknown>).then === "function") {
          const started = performance.now();
          waitingSince.current = started;
          const done = () => {
            if (waitingSince.current !== started) return;
            waitingSince.current = null;
            if (owed.current && document.visibilityState !== "hidden") {
              owed.current = false;
              liveTick.current?.();
            }
          };
          (r as Promise<unknown>).then(done, done);
        }
      } catch {
        // A failing refresh keeps the last value; the next tick tries again.
      }
    };
    const start = () => {
      if (timer !== null) return;
      tick();
      timer = every(intervalMs, tick);
    };
    const stop = () => {
      timer?.();
      timer = null;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
      else start();
    };
    const onFocus = () => {
      if (document.visibilityState !== "hidden") start();
    };
    liveTick.current = tick;
    if (document.visibilityState !== "hidden") start();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    return () => {
      if (liveTick.current === tick) liveTick.current = null;
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
    };
  }, [intervalMs, on, unlocks]);
}
