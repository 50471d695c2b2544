import { useEffect, useRef } from "react";

/** Runs the callback whenever the window becomes visible (and, optionally, gains the focus). */
export function useWindowShown(callback: () => void, onFocusToo: boolean): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    const onFocus = () => latest.current();
    document.addEventListener("visibilitychange", onVisibility);
    if (onFocusToo) window.addEventListener("focus", onFocus);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      if (onFocusToo) window.removeEventListener("focus", onFocus);
    };
  }, [onFocusToo]);
}
