// Pending approval requests from agents, each approved or denied here.
import { Clock, ShieldAlert, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import { errorText, isLockedError } from "../lib/errors";
import type { PendingApproval } from "../lib/types";
import { useRequests } from "../vault/toldRequests";
import { formatRelative } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import "../workspace/workspace.css";

// The frame's badge reads the same requests at the same pace: both come in
// one round, and share one read (or hear the same list from the shell).
export const APPROVALS_POLL_MS = 5_000;

export function ApprovalsPage() {
  const { t, locale } = useI18n();
  const [requests, setRequests] = useState<readonly PendingApproval[] | null>(null);
  const [locked, setLocked] = useState(false);
  // The last read's failure, kept as it came so that it shows in the language of the moment.
  const [failure, setFailure] = useState<unknown>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const show = useCallback((list: readonly PendingApproval[]) => {
    if (!alive.current) return;
    setRequests(keepSame<readonly PendingApproval[] | null>(list));
    setLocked(false);
    setFailure(null);
  }, []);
  const failed = useCallback((e: unknown) => {
    if (!alive.current) return;
    if (isLockedError(e)) {
      setLocked(true);
      setRequests(null);
      setFailure(null);
    } else {
      setLocked(false);
      setFailure(e);
    }
  }, []);
  // After a decision: read now rather than at the next round.
  const load = useCallback(async () => {
    try {
      show(await commandClient.pendingApprovals());
    } catch (e) {
      failed(e);
    }
  }, [show, failed]);
  useRequests("approvals", commandClient.pendingApprovals, show, APPROVALS_POLL_MS, failed);

  const mark = (id: string, on: boolean) =>
    setBusy((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const decide = async (r: PendingApproval, approve: boolean) => {
    mark(r.id, true);
    try {
      await commandClient.approvalDecide({ requestId: r.id, approve });
      toast.success(t(approve ? "approve.toast.approved" : "approve.toast.denied", { name: r.name }));
      void load();
    } catch (e) {
      toast.error(errorText(e, t));
    } finally {
      if (alive.current) mark(r.id, false);
    }
  };

  let body;
  if (locked) {
    body = (
      <div className="card flex items-center gap-3 border-warn/50 px-4 py-3 text-sm text-warn" role="status">
        <ShieldAlert size={18} className="flex-none" aria-hidden="true" />{t("approve.locked")}
      </div>
    );
  } else if (requests === null && failure !== null) {
    body = null;
  } else if (requests === null) {
    body = <SkeletonRows rows={3} />;
  } else if (requests.length === 0) {
    body = (
      <div className="card flex flex-col items-center gap-2 px-4 py-8 text-center">
        <ShieldCheck size={28} className="text-good" aria-hidden="true" />
        <div className="font-medium">{t("approve.empty.title")}</div>
        <div className="text-xs text-paper-faint">{t("approve.empty.hint")}</div>
      </div>
    );
  } else {
    body = (
      <ol className="flex flex-col gap-2">
        {requests.map((r) => {
          const off = busy.has(r.id);
          return (
            <li key={r.id} className="card flex items-start gap-3 px-4 py-3">
              <ShieldAlert size={20} className="mt-0.5 flex-none text-warn" aria-hidden="true" />
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <span className="truncate font-mono text-[15px] font-semibold" title={r.name}>{r.name}</span>
                {r.reason && <span className="line-clamp-2 text-sm italic text-paper-dim">“{r.reason}”</span>}
                {r.cwd && <span className="truncate text-xs text-paper-dim" title={r.cwd}>{t("approve.card.session", { cwd: r.cwd })}</span>}
                <span className="flex items-center gap-1 text-xs text-paper-faint">
                  <Clock size={11} aria-hidden="true" />{formatRelative(r.requested_at, locale)}
                </span>
              </div>
              <div className="flex flex-none gap-2">
                <button type="button" className="btn btn-ghost" aria-label={t("approve.card.deny")} disabled={off} onClick={() => void decide(r, false)}>
                  {t("approve.card.deny")}
                </button>
                <button type="button" className="btn btn-primary" aria-label={t("approve.card.approve")} disabled={off} onClick={() => void decide(r, true)}>
                  {t("approve.card.approve")}
                </button>
              </div>
            </li>
          );
        })}
      </ol>
    );
  }

  return (
    <div className="flex flex-col gap-4">
      <div>
        <h1 className="text-xl font-semibold tracking-tight">{t("approve.title")}</h1>
        <p className="text-sm text-paper-dim">{t("approve.subtitle")}</p>
      </div>
      {failure !== null && !locked && (
        <div className="card border-bad/50 bg-bad/10 px-4 py-3 text-sm text-bad" role="alert">
          {t("approve.error.load", { detail: errorText(failure, t) })}
        </div>
      )}
      {body}
    </div>
  );
}
