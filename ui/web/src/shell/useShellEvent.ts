import { useEffect, useRef } from "react";
import { listen } from "./bridge";

/**
 * Hears a shell event while the component is mounted: each payload goes to
 * the latest `onPayload`. A window the shell does not let listen hears
 * nothing.
 */
export function useShellEvent(event: string, onPayload: (payload: unknown) => void): void {
  const latest = useRef(onPayload);
  latest.current = onPayload;
  useEffect(() => {
    let off: (() => void) | null = null;
    let mounted = true;
    listen(event, (payload) => latest.current(payload)).then(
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
  }, [event]);
}
