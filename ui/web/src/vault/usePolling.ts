import { useEffect, useRef } from "react";

/**
 * Runs the latest callback at once and then every `intervalMs` while enabled and
 * the document is visible. Hidden: the timer stops. Visible again, or focused
 * while stopped: the callback runs at once and the timer restarts.
 */
export function usePolling(callback: () => void | Promise<unknown>, intervalMs: number, enabled = true): void {
  const latest = useRef(callback);
  latest.current = callback;

  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const tick = () => {
      try {
        const r = latest.current();
        if (r && typeof (r as Promise<unknown>).catch === "function") (r as Promise<unknown>).catch(() => {});
      } catch {
        // A failing refresh keeps the last value; the next tick tries again.
      }
    };
    const start = () => {
      if (timer !== null) return;
      tick();
      timer = setInterval(tick, intervalMs);
    };
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
      else start();
    };
    const onFocus = () => {
      if (document.visibilityState !== "hidden") start();
    };
    if (document.visibilityState !== "hidden") start();
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("focus", onFocus);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("focus", onFocus);
    };
  }, [intervalMs, enabled]);
}
