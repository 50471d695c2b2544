import { ArrowRight, FingerprintPattern, KeyRound, TriangleExclamationPoint } from "lucide-react";
import { useEffect } from "react";
import { useI18n } from "../i18n";
import { KeyholeMark } from "./KeyholeMark";
import { useUnlock, type UnlockState } from "./useUnlock";

export function UnlockError({ u }: { u: Pick<UnlockState, "error" | "errorIsUserAction"> }) {
  if (!u.error) return null;
  if (u.errorIsUserAction) {
    return <p className="mt-3 text-center text-sm text-paper-dim" role="status">{u.error}</p>;
  }
  return (
    <p className="mt-3 flex items-start justify-center gap-2 text-center text-sm text-bad" role="alert">
      <TriangleExclamationPoint size={16} className="mt-0.5 flex-none" aria-hidden="true" />
      <span>{u.error}</span>
    </p>
  );
}

/** The auto-unlock button, when offered, and the passphrase form. */
export function UnlockForm({ u, compact = false, onAutoUnlock }: { u: UnlockState; compact?: boolean; onAutoUnlock?: () => void }) {
  const { t } = useI18n();
  const AutoIcon = u.autoKind === "biometrics" ? FingerprintPattern : KeyRound;
  const canSubmit = !u.busy && u.passphrase.length > 0;
  if (u.showAutoUnlock) {
    return (
      <div className="flex w-full flex-col items-stretch gap-3">
        <button type="button" className="btn btn-primary py-2.5" onClick={onAutoUnlock ?? u.unlockBiometric} disabled={u.busy} autoFocus>
          <AutoIcon size={18} aria-hidden="true" />
          {u.autoLabel}
        </button>
        <form className="flex gap-2" onSubmit={u.unlockPassphrase}>
          <input
            type="password"
            className="input"
            placeholder={t("status.unlock.passphrasePlaceholder")}
            aria-label={t("status.unlock.passphraseLabel")}
            value={u.passphrase}
            onChange={(e) => u.setPassphrase(e.target.value)}
            disabled={u.busy}
            autoComplete="current-password"
          />
          <button type="submit" className="btn flex-none px-2.5" aria-label={t("status.unlock.withPassphrase")} title={t("status.unlock.withPassphrase")} disabled={!canSubmit}>
            <ArrowRight size={16} aria-hidden="true" />
          </button>
        </form>
      </div>
    );
  }
  return (
    <form className={`flex w-full ${compact ? "gap-2" : "flex-col gap-3"}`} onSubmit={u.unlockPassphrase}>
      <input
        type="password"
        className="input"
        placeholder={t("status.unlock.passphrasePlaceholder")}
        aria-label={t("status.unlock.passphraseLabel")}
        value={u.passphrase}
        onChange={(e) => u.setPassphrase(e.target.value)}
        disabled={u.busy}
        autoFocus
        autoComplete="current-password"
      />
      {compact ? (
        <button type="submit" className="btn flex-none px-2.5" aria-label={t("status.unlock.withPassphrase")} title={t("status.unlock.withPassphrase")} disabled={!canSubmit}>
          <ArrowRight size={16} aria-hidden="true" />
        </button>
      ) : (
        <button type="submit" className="btn btn-primary py-2.5" disabled={!canSubmit}>
          <KeyRound size={18} aria-hidden="true" />
          {t("status.unlock.withPassphrase")}
        </button>
      )}
    </form>
  );
}

/** Marked once, in the frame after the unlock form was first drawn; read by the start-up measurement. */
export const UNLOCK_PAINTED_MARK = "orvanta:unlock-painted";

function markFirstPaint() {
  if (typeof performance === "undefined" || typeof requestAnimationFrame === "undefined") return;
  if (performance.getEntriesByName?.(UNLOCK_PAINTED_MARK).length !== 0) return;
  // The first callback runs before the frame that draws the form, the second after it.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (performance.getEntriesByName?.(UNLOCK_PAINTED_MARK).length === 0) performance.mark?.(UNLOCK_PAINTED_MARK);
  }));
}

export function UnlockScreen({ onUnlocked }: { onUnlocked?: () => void }) {
  const { t } = useI18n();
  const u = useUnlock(onUnlocked);
  useEffect(markFirstPaint, []);
  return (
    <div className="flex w-full max-w-sm flex-col items-center">
      <h1 className="sr-only">{t("status.vault.locked")}</h1>
      <KeyholeMark size={84} unlocking={u.success} className="mb-8 text-paper" />
      <UnlockForm u={u} />
      <UnlockError u={u} />
    </div>
  );
}
