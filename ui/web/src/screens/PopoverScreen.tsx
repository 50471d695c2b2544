import { Search } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { QuickResultList } from "../catalog/QuickResultList";
import { useQuickSearch } from "../catalog/useQuickSearch";
import { useI18n, usePlural } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import { failureText } from "../lib/errors";
import type { AuditEntry, VaultStatus } from "../lib/types";
import { usePolling } from "../vault/usePolling";
import { formatRelative } from "../widgets/dates";
import { NeverRevealCard } from "../widgets/NeverRevealCard";
import { ScreenCaptureConfirm } from "../widgets/ScreenCaptureConfirm";
import { ToastStack } from "../widgets/toast";
import { useQuickCopy } from "../widgets/useQuickCopy";
import { handleQuickKey } from "./quickKeys";
import { useWindowShown } from "./useWindowShown";

const ERROR_MAX = 80;

export function shortError(text: string): string {
  return text.length > ERROR_MAX ? `${text.slice(0, ERROR_MAX)}…` : text;
}

function openMain(): void {
  void (async () => {
    await commandClient.showMainWindowCmd().catch(() => {});
    await commandClient.popoverHide().catch(() => {});
  })();
}

/** The tray popover: state at a glance, copy by search, recent activity. */
export function PopoverScreen() {
  const { t, locale } = useI18n();
  const plural = usePlural();
  const [status, setStatus] = useState<VaultStatus | null>(null);
  // What the state line shows of the list: kept apart from the list itself, which the
  // popover holds only while a search shows its results.
  const [counts, setCounts] = useState<{ total: number; overdue: number } | null>(null);
  const [recent, setRecent] = useState<AuditEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const unlocked = status?.unlocked === true;
  // The one list of the popover: the search's, loaded when a search starts and
  // refreshed by the poll below while it lasts.
  const search = useQuickSearch({ enabled: unlocked, limit: 20, releaseWhenHidden: true, whileQuery: true });
  const { adopt } = search;
  const copy = useQuickCopy({ holdBlur: true });
  const input = useRef<HTMLInputElement>(null);
  const dialogOpen = copy.pendingCaptureOverride !== null;

  usePolling(async () => {
    let s: VaultStatus;
    try {
      s = await commandClient.vaultStatus();
    } catch (e) {
      setError(failureText(e));
      return;
    }
    setStatus(keepSame<VaultStatus | null>(s));
    setError(null);
    if (s.unlocked) {
      commandClient.listSecrets(null).then((list) => {
        const total = list.length;
        const overdue = list.filter((x) => (x.rotation?.days_remaining ?? 0) < 0).length;
        // Unchanged counts keep their object, so an idle poll renders nothing.
        setCounts((c) => (c !== null && c.total === total && c.overdue === overdue ? c : { total, overdue }));
        adopt(list);
      }, () => {});
      commandClient.auditLog(5).then((list) => setRecent(keepSame(list.slice(0, 3))), () => {});
    } else {
      setRecent((r) => (r.length === 0 ? r : []));
    }
  }, 5_000, true, { whileLocked: true });

  const { reset } = search;
  useWindowShown(() => {
    reset();
    input.current?.focus();
  }, false);

  const query = search.query;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || dialogOpen) return;
      e.preventDefault();
      if (query !== "") search.setQuery("");
      else commandClient.popoverHide().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [query, dialogOpen, search]);

  const lockNow = useCallback(async () => {
    try {
      await commandClient.vaultLock();
      setStatus((s) => (s ? { ...s, unlocked: false } : s));
      setRecent((r) => (r.length === 0 ? r : []));
    } catch (e) {
      setError(failureText(e));
    }
  }, []);

  const searching = unlocked && query.trim() !== "";

  return (
    <div className="flex h-full flex-col bg-ink-950 text-sm">
      <header className="flex items-center gap-2 border-b border-ink-800 px-3 py-2.5">
        <span className="h-2 w-2 rounded-full bg-accent" aria-hidden="true" />
        <span className="flex-1 font-semibold tracking-tight">Orvanta</span>
        <button type="button" className="btn btn-ghost px-2 py-1 text-xs" title={t("popover.openWindowTitle")} onClick={openMain}>
          {t("popover.open")}
        </button>
      </header>
      {unlocked && (
        <div className="px-3 pt-2.5">
          <label className="flex items-center gap-2 rounded-lg border border-ink-600 bg-ink-900 px-2.5 focus-within:border-accent">
            <Search size={14} className="flex-none text-paper-faint" aria-hidden="true" />
            <input
              ref={input}
              className="w-full bg-transparent py-1.5 text-paper outline-none placeholder:text-paper-faint"
              placeholder={t("quick.search.placeholderShort")}
              aria-label={t("quick.search.label")}
              value={query}
              autoFocus
              spellCheck={false}
              autoComplete="off"
              aria-activedescendant={searching && search.selected >= 0 ? `popover-row-${search.selected}` : undefined}
              onChange={(e) => search.setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (!searching) return;
                handleQuickKey(e, search, copy);
              }}
            />
          </label>
        </div>
      )}
      <div className="relative flex min-h-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2.5 scroll-thin">
          {searching ? (
            !search.loaded ? null : search.results.length === 0 ? (
              <p className="py-6 text-center text-paper-faint">{t("quick.empty")}</p>
            ) : (
              <QuickResultList
                results={search.results}
                selected={search.selected}
                onSelect={search.setSelected}
                onActivate={(s) => void copy.copy(s)}
                onCopyField={(s, f) => void copy.copy(s, f)}
                compact
                idPrefix="popover-row"
              />
            )
          ) : (
            <div className="flex flex-col gap-3">
              <section className="flex flex-col gap-1">
                {error !== null ? (
                  <p className="text-bad" title={error}>! {shortError(error)}</p>
                ) : status === null ? (
                  <p className="text-paper-faint">{t("popover.connecting")}</p>
                ) : (
                  <p className="flex items-center gap-1.5 font-medium">
                    {unlocked ? <span className="text-accent">✓</span> : <span className="text-warn">🔒</span>}
                    {t(unlocked ? "popover.vaultUnlocked" : "popover.vaultLocked")}
                  </p>
                )}
                {unlocked && counts !== null && (
                  <p className="text-xs text-paper-dim">
                    {plural("popover.secretCount", counts.total)}
                    {counts.overdue > 0 && (
                      <>
                        {" · "}
                        <span className="text-warn">{plural("popover.overdue", counts.overdue)}</span>
                      </>
                    )}
                  </p>
                )}
                {status !== null && !status.daemon_reachable && (
                  <p className="text-xs text-paper-dim">
                    {t("popover.daemonUnreachableBeforeCode")} <code className="text-paper">zelk daemon start</code>.
                  </p>
                )}
              </section>
              <section className="flex flex-col gap-1.5">
                {unlocked ? (
                  <button type="button" className="btn w-full" onClick={() => void lockNow()}>{t("popover.lockNow")}</button>
                ) : (
                  <button type="button" className="btn btn-primary w-full" onClick={openMain}>{t("popover.unlockVault")}</button>
                )}
                <button type="button" className="btn w-full" onClick={openMain}>{t("popover.manageSecrets")}</button>
              </section>
              <section>
                <h2 className="section-title mb-1.5">{t("popover.recentActivity")}</h2>
                {recent.length === 0 ? (
                  <p className="text-xs text-paper-faint">{t(unlocked ? "popover.noActivity" : "popover.unlockToSee")}</p>
                ) : (
                  <ul className="flex flex-col gap-1 text-xs text-paper-dim">
                    {recent.map((e, i) => (
                      <li key={i} className="truncate">
                        {e.outcome === "ok" ? e.tool : `${e.tool} (${e.outcome})`}
                        {e.secret_name ? (
                          <>
                            {" · "}
                            <span className="text-accent">{e.secret_name}</span>
                          </>
                        ) : null}
                        {" · "}
                        {formatRelative(e.ts, locale)}
                      </li>
                    ))}
                  </ul>
                )}
              </section>
              <NeverRevealCard variant="mini" />
            </div>
          )}
        </div>
        <ToastStack contained />
      </div>
      <footer className="flex items-center justify-between border-t border-ink-800 px-3 py-2">
        <button type="button" className="btn btn-ghost px-2 py-1 text-xs" onClick={openMain}>{t("nav.settings")}</button>
        <button type="button" className="btn btn-ghost px-2 py-1 text-xs" onClick={() => void commandClient.quitApp().catch(() => {})}>{t("popover.quit")}</button>
      </footer>
      <ScreenCaptureConfirm copy={copy} />
    </div>
  );
}
