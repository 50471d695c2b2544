import { useEffect, useRef } from "react";
import { listen } from "./bridge";

/**
 * Hears a shell event while the component is mounted: each payload goes to
 * the latest `onPayload`; `onListening` is called once the shell has taken
 * the subscription. A window the shell does not let listen hears nothing.
 */
export function useShellEvent(event: string, onPayload: (payload: unknown) => void, onListening?: () => void): void {
  const latest = useRef(onPayload);
  latest.current = onPayload;
  const listening = useRef(onListening);
  listening.current = onListening;
  useEffect(() => {
    let off: (() => void) | null = null;
    let mounted = true;
    listen(event, (payload) => latest.current(payload)).then(
      (u) => {
        if (!mounted) {
          u();
          return;
        }
        off = u;
        listening.current?.();
      },
      () => {},
    );
    return () => {
      mounted = false;
      off?.();
    };
  }, [event]);
}
