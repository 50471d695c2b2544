import { Lock, RefreshCw, ShieldAlert, Trash2, TriangleAlert, Undo2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import { errorText, isLockedError } from "../lib/errors";
import type { SecretMeta } from "../lib/types";
import { usePolling } from "../vault/usePolling";
import { formatDateTime } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";

const DAY_MS = 86_400_000;

/** Whole days until the purge date, rounded up; null without a readable date. */
export function purgeDaysLeft(purgeAfter: string | null | undefined, now: number = Date.now()): number | null {
  if (!purgeAfter) return null;
  const at = Date.parse(purgeAfter);
  if (Number.isNaN(at)) return null;
  return Math.ceil((at - now) / DAY_MS);
}

export function TrashTab() {
  const { t, locale } = useI18n();
  const navigate = useNavigate();
  const [items, setItems] = useState<SecretMeta[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [acting, setActing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const [locked, setLocked] = useState(false);
  const confirmRef = useRef<HTMLInputElement>(null);

  // The refresh button's spinning icon shows for the loads a person asks
  // for; a poll that finds the same trash renders nothing.
  const load = useCallback(async (shown = true) => {
    if (shown) setRefreshing(true);
    try {
      const list = await commandClient.listDeletedSecrets();
      setItems(keepSame<typeof list | null>(list));
      setError(null);
      setLocked(false);
    } catch (e) {
      if (isLockedError(e)) {
        setLocked(true);
        setError(null);
      } else {
        setError(errorText(e, t));
      }
    } finally {
      if (shown) setRefreshing(false);
    }
  }, [t]);
  usePolling(useCallback(() => load(false), [load]), 15_000);
  useEffect(() => {
    if (confirming) confirmRef.current?.focus();
  }, [confirming]);

  const restore = async (name: string) => {
    setActing(name);
    try {
      await commandClient.restoreSecret(name);
      toast.success(t("trash.toast.restored", { name }));
      await load();
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setActing(null);
    }
  };
  const purge = async (name: string) => {
    if (typed !== name) return;
    setActing(name);
    try {
      await commandClient.purgeSecret(name, typed, t("trash.purge.authReason", { name }));
      toast.success(t("trash.toast.purged", { name }));
      setConfirming(null);
      setTyped("");
      await load();
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setActing(null);
    }
  };

  if (locked) {
    return (
      <div className="flex flex-col items-center gap-3 py-10 text-center">
        <Lock size={28} className="text-paper-dim" aria-hidden="true" />
        <h2 className="text-base font-semibold">{t("trash.locked.title")}</h2>
        <p className="text-sm text-paper-dim">{t("trash.locked.help")}</p>
        <button type="button" className="btn btn-primary" onClick={() => navigate("/")}>{t("trash.locked.goToStatus")}</button>
      </div>
    );
  }

  const purgeLine = (s: SecretMeta) => {
    const days = purgeDaysLeft(s.purge_after as string | null | undefined);
    if (days === null) return <span>{t("trash.purge.dateUnknown")}</span>;
    if (days <= 0) return <span className="text-bad">{t("trash.purge.pending")}</span>;
    return <span className={days <= 3 ? "text-warn" : ""}>{t("trash.purge.inDays", { days })}</span>;
  };

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start gap-4">
        <p className="flex-1 text-sm text-paper-dim">{t("trash.embeddedSubtitle")}</p>
        <button type="button" className="btn" disabled={refreshing} onClick={() => void load()}>
          <RefreshCw size={14} className={refreshing ? "animate-spin" : ""} aria-hidden="true" />{t("common.refresh")}
        </button>
      </div>
      {error && (
        <div className="flex items-start gap-2 rounded-lg border border-bad/50 p-3 text-sm text-bad" role="alert">
          <TriangleAlert size={15} className="mt-0.5 flex-none" aria-hidden="true" />{error}
        </div>
      )}
      <div className="card p-2">
        {items === null ? (
          <SkeletonRows rows={3} />
        ) : items.length === 0 ? (
          <p className="p-4 text-sm text-paper-dim">{t("trash.empty")}</p>
        ) : (
          <ul className="flex flex-col divide-y divide-ink-700">
            {items.map((s) => {
              const busy = acting === s.name;
              const isConfirming = confirming === s.name;
              const deletedAt = s.deleted_at as string | null | undefined;
              return (
                <li key={s.name} className="flex flex-col gap-2 p-3" data-testid="trash-row">
                  <div className="flex items-center gap-3">
                    <div className="min-w-0 flex-1">
                      <div className="truncate font-mono text-sm">
                        {s.name}{s.scope ? <span className="text-paper-faint"> [{s.scope}]</span> : null}
                      </div>
                      <div className="text-xs text-paper-dim">
                        {deletedAt ? t("trash.deletedAt", { when: formatDateTime(deletedAt, locale) }) : t("trash.deletedAtUnknown")}
                        {" · "}
                        {purgeLine(s)}
                      </div>
                    </div>
                    <button type="button" className="btn" disabled={busy || isConfirming} onClick={() => void restore(s.name)}>
                      <Undo2 size={14} aria-hidden="true" />{t("trash.restore")}
                    </button>
                    {!isConfirming && (
                      <button type="button" className="btn text-bad" disabled={busy} onClick={() => {
                        setConfirming(s.name);
                        setTyped("");
                      }}>
                        <ShieldAlert size={14} aria-hidden="true" />{t("trash.purgeNow")}
                      </button>
                    )}
                  </div>
                  {isConfirming && (
                    <div className="flex flex-col gap-2 rounded-lg border border-bad/40 bg-ink-900 p-3">
                      <p className="text-sm">
                        {t("trash.confirm.beforeName")} <span className="font-mono">{s.name}</span> {t("trash.confirm.afterName")}
                      </p>
                      <div className="flex flex-wrap gap-2">
                        <input
                          ref={confirmRef}
                          className="input max-w-xs font-mono"
                          value={typed}
                          placeholder={s.name}
                          aria-label={s.name}
                          onChange={(e) => setTyped(e.target.value)}
                        />
                        <button type="button" className="btn btn-danger" disabled={typed !== s.name || busy} onClick={() => void purge(s.name)}>
                          <Trash2 size={14} aria-hidden="true" />{t("trash.purgePermanently")}
                        </button>
                        <button type="button" className="btn" onClick={() => {
                          setConfirming(null);
                          setTyped("");
                        }}>{t("common.cancel")}</button>
                      </div>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
