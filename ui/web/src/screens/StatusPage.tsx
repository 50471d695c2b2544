import { Activity, BellRing, CircleArrowUp, KeyRound, Lock, LockOpen, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { Link } from "react-router-dom";
import { useI18n, useNumberFormat, usePlural } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import type { AuditEntry, SyncStatus, UpdateCheck } from "../lib/types";
import { DaemonHelp } from "../vault/DaemonHelp";
import { usePolling } from "../vault/usePolling";
import { SUMMARY_EVENT, useRequests, useTold, useToldActivity, useToldStore, type SecretCounts } from "../vault/toldRequests";
import { useVaultStatus } from "../vault/VaultStatusProvider";
import { formatDateTime, formatRelative } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";

const FAILED = Symbol("failed");
type Maybe<T> = T | null | typeof FAILED;

/** Marked once, when the Status screen first shows a status; read by the start-up measurement. */
export const STATUS_RENDERED_MARK = "orvanta:status-rendered";

export function StatusPage() {
  const { t } = useI18n();
  const { status, lock } = useVaultStatus();
  const [locking, setLocking] = useState(false);
  const hasStatus = status !== null;

  useEffect(() => {
    if (hasStatus && typeof performance !== "undefined" && performance.getEntriesByName?.(STATUS_RENDERED_MARK).length === 0) {
      performance.mark?.(STATUS_RENDERED_MARK);
    }
  }, [hasStatus]);

  if (!status) return <SkeletonRows rows={4} className="mt-2" />;
  if (!status.daemon_reachable) {
    return (
      <div className="flex justify-center pt-10">
        <DaemonHelp />
      </div>
    );
  }

  const unlocked = status.unlocked;
  const onLock = async () => {
    setLocking(true);
    try {
      await lock();
    } finally {
      setLocking(false);
    }
  };

  return (
    <div className="flex flex-col gap-6">
      <header>
        <h1 className="text-2xl font-semibold tracking-tight">{t("nav.status")}</h1>
        <p className="mt-1 text-paper-dim">{t("status.page.subtitle")}</p>
      </header>
      <section className="card flex items-center gap-4 p-5" aria-label={t("status.vault.label")}>
        <div className={`flex h-11 w-11 flex-none items-center justify-center rounded-xl ${unlocked ? "bg-good/15 text-good" : "bg-ink-700 text-paper-dim"}`}>
          {unlocked ? <LockOpen size={22} aria-hidden="true" /> : <Lock size={22} aria-hidden="true" />}
        </div>
        <div className="min-w-0 flex-1">
          <div className="section-title">{t("status.vault.label")}</div>
          <div className="text-lg font-semibold">{t(unlocked ? "status.vault.unlocked" : "status.vault.locked")}</div>
          <div className="truncate font-mono text-xs text-paper-faint" title={status.vault_path} data-selectable>
            {status.vault_path}
          </div>
        </div>
        {unlocked && (
          <button type="button" className="btn flex-none" onClick={onLock} disabled={locking}>
            <Lock size={15} aria-hidden="true" />
            {t("status.vault.lock")}
          </button>
        )}
      </section>
      {unlocked && <StatusDashboard />}
    </div>
  );
}

function SectionCard({ icon: Icon, title, action, children, wide = false }: {
  icon: ComponentType<{ size?: number; "aria-hidden"?: boolean | "true" }>;
  title: string;
  action?: ReactNode;
  children: ReactNode;
  wide?: boolean;
}) {
  return (
    <section className={`card flex min-w-0 flex-col p-5 ${wide ? "" : "md:flex-1 md:basis-0"}`} aria-label={title}>
      <header className="mb-3 flex min-h-7 items-center gap-2">
        <span className="text-accent"><Icon size={16} aria-hidden="true" /></span>
        <h2 className="section-title flex-1">{title}</h2>
        {action}
      </header>
      {children}
    </section>
  );
}

const DASH = "—";

interface ShownActivity {
  entries: AuditEntry[];
  /** Each entry's time as shown, relative to when it was read, in `locale`. */
  when: string[];
  locale: string;
}

// The five newest entries, where the shell does not tell them.
const readNewest = () => commandClient.auditLog(5, 0);

// The counts, where the shell does not tell them.
const readCounts = async (): Promise<SecretCounts> => {
  const list = await commandClient.listSecrets(null);
  return { count: list.length, protected: list.filter((s) => s.never_reveal === true).length };
};

const shownActivity = (entries: AuditEntry[], locale: string): ShownActivity => ({
  entries,
  when: entries.map((e) => formatRelative(e.ts, locale)),
  locale,
});

export function StatusDashboard() {
  const { t, locale } = useI18n();
  const plural = usePlural();
  const numbers = useNumberFormat();
  const [secretCount, setSecretCount] = useState<number | null>(null);
  const [protectedCount, setProtectedCount] = useState<number | null>(null);
  const [approvals, setApprovals] = useState<number | null>(null);
  const [sync, setSync] = useState<Maybe<SyncStatus>>(null);
  const [update, setUpdate] = useState<Maybe<UpdateCheck>>(null);

  useRequests("approvals", commandClient.pendingApprovals, (list) => setApprovals(list.length), 10_000,
    () => setApprovals(null));

  // The counts and the sync state, told by the shell while the screen is
  // mounted, or read at the same pace.
  const summary = useToldStore(SUMMARY_EVENT);
  useTold(summary, "secrets", readCounts, (counts) => {
    setSecretCount(counts.count);
    setProtectedCount(counts.protected);
  }, 10_000, () => {
    setSecretCount(null);
    setProtectedCount(0);
  });
  useTold<SyncStatus | null>(summary, "sync", commandClient.syncStatus,
    (s) => setSync(keepSame<Maybe<SyncStatus>>(s ?? FAILED)), 10_000, () => setSync(FAILED));

  useEffect(() => {
    let alive = true;
    commandClient.checkForUpdate().then(
      (u) => alive && setUpdate(u),
      () => alive && setUpdate(FAILED),
    );
    return () => {
      alive = false;
    };
  }, []);

  const linkClass = "btn-link text-xs font-medium";

  let syncBody: ReactNode = DASH;
  if (sync === FAILED) syncBody = t("governance.dashboard.syncUnavailable");
  else if (sync && sync.paired) {
    syncBody = (
      <>
        {t("governance.dashboard.syncPaired")}
        {sync.paired_at ? <> {t("governance.dashboard.syncSince", { when: formatRelative(sync.paired_at, locale) })}</> : null}
      </>
    );
  } else if (sync) syncBody = t("governance.dashboard.syncOff");

  let updateBody: ReactNode = DASH;
  if (update === FAILED || (update && !update.checked)) updateBody = t("governance.dashboard.updateUnknown");
  else if (update && update.update_available && update.latest) {
    updateBody = <span className="text-accent">{t("governance.dashboard.updateAvailable", { version: update.latest })}</span>;
  } else if (update) updateBody = t("governance.dashboard.upToDate", { version: update.current });

  return (
    // Rows of cards rather than one grid: WebKit lays out and repaints every
    // item of a grid when the text of one changes, and the activity's
    // relative times change at every read while entries are recent.
    <div className="flex flex-col gap-4">
      <div className="flex flex-col gap-4 md:flex-row">
        <SectionCard icon={KeyRound} title={t("governance.dashboard.secrets")}
          action={<Link to="/secrets" className={linkClass}>{t("governance.dashboard.openSecrets")}</Link>}>
          <div className="text-3xl font-semibold tabular-nums">{secretCount === null ? DASH : numbers.format(secretCount)}</div>
          {protectedCount !== null && protectedCount > 0 && (
            <div className="mt-1 text-sm text-paper-dim">{plural("governance.dashboard.protected", protectedCount)}</div>
          )}
        </SectionCard>
        <SectionCard icon={BellRing} title={t("governance.dashboard.approvals")}
          action={approvals !== null && approvals > 0 ? (
            <Link to="/approvals" className="btn btn-primary px-2.5 py-1 text-xs">{t("governance.dashboard.approvalsReview")}</Link>
          ) : undefined}>
          {approvals === null ? (
            <div className="text-3xl font-semibold">{DASH}</div>
          ) : approvals > 0 ? (
            <div className="text-3xl font-semibold tabular-nums text-warn">{approvals}</div>
          ) : (
            <div className="text-paper-dim">{t("governance.dashboard.approvalsNone")}</div>
          )}
        </SectionCard>
      </div>
      <SectionCard icon={Activity} title={t("governance.dashboard.activity")} wide
        action={<Link to="/activity" className={linkClass}>{t("governance.dashboard.activityAll")}</Link>}>
        <RecentActivity />
      </SectionCard>
      <div className="flex flex-col gap-4 md:flex-row">
        <SectionCard icon={RefreshCw} title={t("governance.dashboard.sync")}
          action={<Link to="/settings#devices" className={linkClass}>{t("governance.dashboard.syncOpen")}</Link>}>
          <div className="text-sm">{syncBody}</div>
        </SectionCard>
        <SectionCard icon={CircleArrowUp} title={t("governance.dashboard.update")}
          action={<Link to="/settings#about" className={linkClass}>{t("governance.dashboard.updateOpen")}</Link>}>
          <div className="text-sm">{updateBody}</div>
        </SectionCard>
      </div>
    </div>
  );
}

/**
 * The five newest entries, as told or read (null: the read failed), shown
 * again every 10 s: their relative times are part of what is compared, so
 * "2 minutes ago" still moves on while the entries stay. The same entries as
 * on screen keep what is shown: a quiet vault renders nothing between polls.
 * Its own component, so that a refresh of the times renders these rows and
 * not the rest of the dashboard.
 */
function RecentActivity() {
  const { t, locale } = useI18n();
  const [activity, setActivity] = useState<ShownActivity | null>(null);
  const newest = useRef<readonly AuditEntry[] | null | undefined>(undefined);
  const showActivity = () => {
    if (newest.current === undefined) return;
    setActivity(keepSame(newest.current === null ? null : shownActivity(newest.current.slice(0, 5), locale)));
  };
  useToldActivity(readNewest, (entries) => {
    newest.current = entries;
    showActivity();
  }, 10_000, () => {
    newest.current = null;
    showActivity();
  });
  usePolling(showActivity, 10_000);

  if (activity === null) return <div>{DASH}</div>;
  if (activity.entries.length === 0) return <div className="text-paper-dim">{t("governance.dashboard.activityEmpty")}</div>;
  return (
    <ul className="flex flex-col divide-y divide-ink-700">
      {activity.entries.map((e, i) => (
        <li key={i} className="flex items-center gap-3 py-2 text-sm" title={formatDateTime(e.ts, locale)}>
          <span className="rounded-md bg-ink-700 px-1.5 py-0.5 text-xs font-medium text-paper-dim">{e.tool}</span>
          <span className="min-w-0 flex-1 truncate font-mono text-[13px]">{e.secret_name || e.actor || ""}</span>
          <span className={`text-[11px] font-semibold uppercase tracking-wide ${outcomeColour(e.outcome)}`}>{e.outcome}</span>
          <span className="w-28 flex-none text-right text-xs text-paper-faint">{activity.locale === locale ? activity.when[i] : formatRelative(e.ts, locale)}</span>
        </li>
      ))}
    </ul>
  );
}

function outcomeColour(outcome: string): string {
  if (outcome === "ok") return "text-good";
  if (outcome === "denied" || outcome === "error") return "text-bad";
  return "text-paper-faint";
}
