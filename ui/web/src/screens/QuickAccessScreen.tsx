import { FingerprintPattern, KeyRound, Search } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { orderedFields } from "../catalog/fields";
import { QuickResultList } from "../catalog/QuickResultList";
import { useQuickSearch } from "../catalog/useQuickSearch";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { listFailureText } from "../lib/errors";
import { modSign } from "../lib/platform";
import { KeyholeMark } from "../vault/KeyholeMark";
import { UnlockError } from "../vault/UnlockError";
import { useUnlock } from "../vault/useUnlock";
import { useReallyLocked, useVaultStatus } from "../vault/VaultStatusProvider";
import { ScreenCaptureConfirm } from "../widgets/ScreenCaptureConfirm";
import { ToastStack } from "../widgets/toast";
import { useQuickCopy } from "../widgets/useQuickCopy";
import { actsOnResults, handleQuickKey, heldKey, type KeyLike } from "./quickKeys";
import { useWindowShown } from "./useWindowShown";

/** The compact unlock panel of the quick-access window. */
export function QuickUnlock({ onOpenMain }: { onOpenMain?: () => void }) {
  const { t } = useI18n();
  const { daemonReachable, daemonAnswering, refresh } = useVaultStatus();
  const u = useUnlock(() => void refresh());
  const openMain = () => {
    if (onOpenMain) onOpenMain();
    else commandClient.showMainWindowCmd().catch(() => {});
  };

  if (!daemonReachable) {
    return (
      <div className="flex flex-col items-center gap-3 text-center">
        <KeyholeMark size={40} className="text-paper" />
        <p className="text-bad">{t(daemonAnswering ? "quick.daemonDown" : "status.daemon.notAnswering")}</p>
        <button type="button" className="btn" onClick={openMain}>{t("quick.locked.openMain")}</button>
      </div>
    );
  }

  const biometric = async () => {
    await commandClient.setBlurHideSuspended(true).catch(() => {});
    try {
      await u.unlockBiometric();
    } finally {
      await commandClient.setBlurHideSuspended(false).catch(() => {});
    }
  };
  const AutoIcon = u.autoKind === "biometrics" ? FingerprintPattern : KeyRound;

  return (
    <div className="flex w-full max-w-xs flex-col items-center text-center">
      <KeyholeMark size={40} unlocking={u.success} className="text-paper" />
      <h1 className="mt-3 text-base font-semibold">{t("quick.locked.title")}</h1>
      <p className="mt-1 text-sm text-paper-dim">{t("quick.locked.sub")}</p>
      <div className="mt-4 flex w-full flex-col gap-2.5">
        {u.showAutoUnlock && (
          <button type="button" className="btn btn-primary py-2" onClick={() => void biometric()} disabled={u.busy} autoFocus>
            <AutoIcon size={17} aria-hidden="true" />
            {u.autoLabel}
          </button>
        )}
      </div>
      <UnlockError u={u} />
      {/* The passphrase is typed in the main window's own form, never here. */}
      <button
        type="button"
        className={u.showAutoUnlock ? "btn-link mt-3 text-xs" : "btn btn-primary mt-4 w-full py-2"}
        onClick={openMain}
        autoFocus={!u.showAutoUnlock}
      >
        {t("quick.locked.openMain")}
      </button>
    </div>
  );
}

/** The window of the global shortcut: search, copy, open in the main window. */
export function QuickAccessScreen() {
  const { t } = useI18n();
  const locked = useReallyLocked();
  const { status } = useVaultStatus();
  const search = useQuickSearch({ enabled: true, limit: 50, keepShown: true });
  const copy = useQuickCopy({ holdBlur: true });
  const input = useRef<HTMLInputElement>(null);
  const dialogOpen = copy.pendingCaptureOverride !== null;

  // Keys that act on the results, pressed while a search waits for the whole
  // list, are handled once it has come: Enter copies what was searched for,
  // never a row left from before.
  const held = useRef<KeyLike[]>([]);
  const [, setReplayed] = useState(0);
  const { reset, reload } = search;
  useWindowShown(() => {
    held.current = [];
    reset();
    reload();
    input.current?.focus();
  }, true);

  const state = useRef({ locked, dialogOpen, search, copy });
  state.current = { locked, dialogOpen, search, copy };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = state.current;
      if (s.dialogOpen) return;
      if (e.key === "Escape") {
        e.preventDefault();
        commandClient.quickAccessHide().catch(() => {});
        return;
      }
      if (s.locked) return;
      if (s.search.pending && actsOnResults(e)) {
        e.preventDefault();
        held.current.push(heldKey(e));
        return;
      }
      handleQuickKey(e, s.search, s.copy);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const blank = search.query.trim() === "";
  useEffect(() => {
    if (blank || locked) held.current = [];
    if (search.pending || held.current.length === 0) return;
    // A move shows in the next render, so the keys after it wait for that.
    while (held.current.length > 0) {
      const k = held.current.shift()!;
      handleQuickKey(k, search, copy);
      if ((k.key === "ArrowDown" || k.key === "ArrowUp") && held.current.length > 0) {
        setReplayed((n) => n + 1);
        break;
      }
    }
  }, [search, copy, blank, locked]);

  const current = search.current;
  const showFieldHint = current !== null && current.never_reveal !== true && orderedFields(current).length > 0;
  const mod = modSign();

  return (
    <div className="flex h-full flex-col overflow-hidden rounded-xl border border-ink-700 bg-ink-950">
      {status === null ? (
        // Before the first answer neither panel shows, so nothing flashes.
        <div className="flex-1" />
      ) : locked ? (
        <div className="flex flex-1 items-center justify-center p-6">
          <QuickUnlock />
        </div>
      ) : (
        <>
          <label className="flex flex-none items-center gap-3 border-b border-ink-800 px-4">
            <Search size={18} className="flex-none text-paper-faint" aria-hidden="true" />
            <input
              ref={input}
              className="w-full bg-transparent py-3.5 text-base text-paper outline-none placeholder:text-paper-faint"
              placeholder={t("quick.search.placeholder")}
              aria-label={t("quick.search.label")}
              value={search.query}
              onChange={(e) => search.setQuery(e.target.value)}
              autoFocus
              spellCheck={false}
              autoComplete="off"
              aria-activedescendant={search.selected >= 0 ? `quick-access-row-${search.selected}` : undefined}
            />
          </label>
          <div className="relative flex min-h-0 flex-1 flex-col">
            <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2 scroll-thin">
              {!search.loaded && search.failure !== null ? (
                <p className="px-4 py-8 text-center text-sm text-bad" role="alert">{listFailureText(search.failure, t)}</p>
              ) : !search.loaded ? (
                <p className="py-8 text-center text-sm text-paper-faint">{t("quick.loading")}</p>
              ) : search.total === 0 ? (
                <p className="py-8 text-center text-sm text-paper-faint">{t("quick.noSecrets")}</p>
              ) : search.results.length === 0 ? (
                <p className="py-8 text-center text-sm text-paper-faint">{t("quick.empty")}</p>
              ) : (
                <>
                  <h2 className="section-title px-2 pb-1">{t(search.query.trim() ? "quick.section.results" : "quick.section.recent")}</h2>
                  <QuickResultList
                    results={search.results}
                    selected={search.selected}
                    onSelect={search.setSelected}
                    onActivate={(s) => void copy.copy(s)}
                    onCopyField={(s, f) => void copy.copy(s, f)}
                    idPrefix="quick-access-row"
                  />
                </>
              )}
            </div>
            <ToastStack contained />
          </div>
          <footer className="flex flex-none flex-wrap items-center gap-x-4 gap-y-1 border-t border-ink-800 px-4 py-2 text-xs text-paper-faint">
            <span><span className="kbd">↑↓</span> {t("quick.hint.move")}</span>
            <span><span className="kbd">↵</span> {t("quick.hint.copy")}</span>
            {showFieldHint && <span><span className="kbd">{mod}1–9</span> {t("quick.hint.field")}</span>}
            <span><span className="kbd">{mod}↵</span> {t("quick.hint.open")}</span>
            <span><span className="kbd">esc</span> {t("quick.hint.close")}</span>
          </footer>
        </>
      )}
      <ScreenCaptureConfirm copy={copy} />
      {(status === null || locked) && <ToastStack />}
    </div>
  );
}
