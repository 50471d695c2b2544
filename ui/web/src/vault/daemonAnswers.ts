// The daemon answering a status read: what was shown because it was out of
// reach or not answering (a toast, an error line) goes then.
import { useEffect, useRef } from "react";
import type { Translate } from "../i18n";

const listeners = new Set<() => void>();

/** A status read was answered by the daemon. */
export function announceDaemonAnswers(): void {
  for (const l of [...listeners]) l();
}

/** Calls `fn` whenever the daemon answers a status read; answers the function that stops it. */
export function onDaemonAnswers(fn: () => void): () => void {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

/** The texts that say the daemon is out of reach or not answering, in the language of `t`. */
export function daemonDownTexts(t: Translate): string[] {
  return [t("error.code.daemon_unreachable"), t("error.code.daemon_not_answering"), t("error.kind.not_reachable")];
}

/** True when the text is, or holds, one that says the daemon is out of reach or not answering. */
export function saysDaemonDown(text: string, t: Translate): boolean {
  return daemonDownTexts(t).some((d) => text.includes(d));
}

/** Clears an error line that says the daemon is down as soon as the daemon answers again. */
export function useClearedWhenDaemonAnswers(text: string | null, clear: () => void, t: Translate): void {
  const held = useRef({ text, clear, t });
  held.current = { text, clear, t };
  useEffect(() => onDaemonAnswers(() => {
    const { text: now, clear: drop, t: tr } = held.current;
    if (now !== null && saysDaemonDown(now, tr)) drop();
  }), []);
}
