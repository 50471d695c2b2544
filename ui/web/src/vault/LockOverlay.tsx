import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { invoke } from "../shell/bridge";
import { DaemonHelp } from "./DaemonHelp";
import { KeyholeMark } from "./KeyholeMark";
import { onUnlockedHere } from "./unlocks";
import { useVaultStatus } from "./VaultStatusProvider";

const LEAVE_MS = 440;

type Phase = "hidden" | "shown" | "leaving";

/** Marked once, in the frame after the locked screen was first drawn; read by the start-up measurement. */
export const UNLOCK_PAINTED_MARK = "orvanta:unlock-painted";

function markFirstPaint() {
  if (typeof performance === "undefined" || typeof requestAnimationFrame === "undefined") return;
  if (performance.getEntriesByName?.(UNLOCK_PAINTED_MARK).length !== 0) return;
  // The first callback runs before the frame that draws the screen, the second after it.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (performance.getEntriesByName?.(UNLOCK_PAINTED_MARK).length === 0) performance.mark?.(UNLOCK_PAINTED_MARK);
  }));
}

/**
 * What the page shows of a locked vault: the brand mark. The passphrase is
 * never typed into the page (its strings cannot be wiped): the shell draws
 * its own unlock form over this screen while the vault is locked.
 */
function LockedScreen() {
  const { t } = useI18n();
  useEffect(markFirstPaint, []);
  return (
    <div className="flex w-full max-w-sm flex-col items-center">
      <h1 className="sr-only">{t("status.vault.locked")}</h1>
      <KeyholeMark size={84} className="mb-8 text-paper" />
    </div>
  );
}

/** Covers the window while the vault counts as locked. */
export function LockOverlay() {
  const { t } = useI18n();
  const { locked, stale, status, daemonReachable } = useVaultStatus();
  const [phase, setPhase] = useState<Phase>(locked ? "shown" : "hidden");
  // Whether the overlay went up only because the window was stale (or before
  // the first answer): then it leaves at once instead of fading.
  const onlyStale = useRef(locked && (status === null || (stale && status.unlocked)));

  // While locked, keep track of why: a real locked answer means the overlay
  // fades when it leaves; staleness (or no answer yet) means it just goes.
  useEffect(() => {
    if (locked) onlyStale.current = status === null || (stale && status.unlocked);
  }, [locked, stale, status]);

  // Unlocked through this window's own form, which covered this screen: the
  // person waits for the vault, not for this screen to fade, so it goes at
  // once.
  const openedHere = useRef(false);
  useEffect(() => onUnlockedHere(() => {
    openedHere.current = true;
  }), []);

  useEffect(() => {
    if (locked) {
      openedHere.current = false;
      setPhase("shown");
      return;
    }
    const el = document.activeElement;
    if (el instanceof HTMLInputElement && el.type === "password") el.blur();
    if (onlyStale.current || openedHere.current) {
      setPhase("hidden");
      return;
    }
    setPhase((p) => (p === "hidden" ? p : "leaving"));
    const timer = setTimeout(() => setPhase("hidden"), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [locked]);

  // The shell's own unlock form stays over the page until the page shows the
  // unlocked frame: tell it once that frame has been drawn.
  const gone = phase === "hidden" && !locked;
  useEffect(() => {
    if (!gone || typeof requestAnimationFrame === "undefined") return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => void invoke("shell:painted", { unlocked: true }).catch(() => {}));
    });
    return () => cancelAnimationFrame(frame);
  }, [gone]);

  if (phase === "hidden") return null;
  const staleButUnlocked = stale && status?.unlocked === true;
  let content = null;
  if (status !== null && !staleButUnlocked) {
    content = daemonReachable ? <LockedScreen /> : <DaemonHelp />;
  }
  return (
    <div
      className={`lock-overlay drag-region${phase === "leaving" ? " is-leaving" : ""}`}
      role="dialog"
      aria-modal="true"
      aria-label={t("status.vault.locked")}
    >
      <div className="flex w-full justify-center px-6">{content}</div>
    </div>
  );
}
