// The /secrets route: header, reveal requests filed by agents, error notices,
// the workspace, and the add, delete and screen-recording dialogs.
import { Eye, Plus, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation } from "react-router-dom";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import { modSign } from "../lib/platform";
import type { PendingReveal } from "../lib/types";
import { addSecretChoices } from "../screens/addSecret/AddSecretHost";
import { AddSecretForm } from "../screens/addSecret/AddSecretForm";
import { useRequests } from "../vault/toldRequests";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { SecretsViewProvider, usePageView } from "./SecretsViewProvider";
import { SecretsWorkspace } from "./SecretsWorkspace";
import "./workspace.css";

export const REVEAL_POLL_MS = 5_000;

/** The agent a reveal request names, when it names one. */
export function requestAgent(r: PendingReveal): string | null {
  const rec = r as unknown as Record<string, unknown>;
  for (const key of ["agent", "requested_by", "client"]) {
    const v = rec[key];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

function RevealRequests() {
  const { t } = useI18n();
  const { dispatch, onReveal } = usePageView();
  const [requests, setRequests] = useState<readonly PendingReveal[]>([]);
  useRequests("reveals", commandClient.pendingRevealRequests, (list) => setRequests(keepSame<readonly PendingReveal[]>(list)), REVEAL_POLL_MS);

  const drop = (r: PendingReveal) => {
    commandClient.revealRequestDismiss(r.id).catch(() => {});
    setRequests((list) => list.filter((x) => x.id !== r.id));
  };
  if (requests.length === 0) return null;
  return (
    <ul className="flex flex-col gap-2" aria-label={t("secrets.revealRequest.title")}>
      {requests.map((r) => {
        const agent = requestAgent(r);
        const line = agent ? t("secrets.revealRequest.lineBy", { agent, name: r.name }) : t("secrets.revealRequest.line", { name: r.name });
        return (
          <li key={r.id} className="card flex items-center gap-3 border-accent/40 px-4 py-2.5">
            <Eye size={16} className="flex-none text-accent" aria-hidden="true" />
            <div className="flex min-w-0 flex-1 flex-col">
              <span className="text-sm">{line}</span>
              {r.reason && <span className="truncate text-xs text-paper-dim" title={r.reason}>{r.reason}</span>}
            </div>
            <button type="button" className="btn btn-primary" onClick={() => {
              dispatch({ type: "setActive", name: r.name });
              drop(r);
              void onReveal(r.name);
            }}>
              <Eye size={14} aria-hidden="true" />{t("secrets.revealRequest.show")}
            </button>
            <button type="button" className="btn" onClick={() => drop(r)}>{t("secrets.revealRequest.dismiss")}</button>
          </li>
        );
      })}
    </ul>
  );
}

function PageContent() {
  const { t, locale } = useI18n();
  const location = useLocation();
  const v = usePageView();
  const [adding, setAdding] = useState(false);
  const request = (location.state as { newSecret?: unknown } | null)?.newSecret;
  const lastRequest = useRef<unknown>(undefined);
  useEffect(() => {
    if (request !== undefined && request !== null && request !== lastRequest.current) setAdding(true);
    if (request !== undefined && request !== null) lastRequest.current = request;
  }, [request]);

  const choices = useMemo(
    () => addSecretChoices(v.secrets ?? [], v.storedSpaces.map((e) => e.space), locale),
    [v.secrets, v.storedSpaces, locale],
  );
  const defaultSpaceId = v.space.startsWith("space:") ? v.space.slice("space:".length) : null;
  const close = useCallback(() => setAdding(false), []);
  const errCard = (text: string) => <div className="card border-bad/50 bg-bad/10 px-4 py-3 text-sm text-bad" role="alert">{text}</div>;
  const capture = v.pendingCaptureOverride;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 p-6">
      <div className="page-head">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold tracking-tight">{t("secrets.title")}</h1>
          <p className="text-sm text-paper-dim">{t("secrets.subtitle")}</p>
        </div>
        <div className="page-head-actions">
          <button type="button" className="btn" title={t("secrets.refresh.title")} disabled={v.refreshing} onClick={() => void v.refresh()}>
            <RefreshCw size={14} className={v.refreshing ? "animate-spin" : ""} aria-hidden="true" />
            {v.refreshing ? t("secrets.refreshing") : t("common.refresh")}
          </button>
          <button type="button" className="btn btn-primary" title={t("secrets.addButton.title", { mod: modSign() })} onClick={() => setAdding(true)}>
            <Plus size={14} aria-hidden="true" />{t("secrets.addButton")}
          </button>
        </div>
      </div>
      <RevealRequests />
      {v.error && errCard(v.error)}
      {v.actionError && errCard(v.actionError)}
      <SecretsWorkspace />
      {adding && (
        <AddSecretForm onClose={close} onAdded={() => void v.refresh()} existingNames={choices.existingNames}
          providersInUse={choices.providersInUse} spaces={choices.spaces} defaultSpaceId={defaultSpaceId}
          clientsInUse={choices.clientsInUse} projectsInUse={choices.projectsInUse} />
      )}
      <ConfirmDialog open={v.pendingDelete !== null} destructive title={t("secrets.delete.title")}
        body={<>{t("secrets.delete.bodyPre")} <span className="font-mono text-paper">'{v.pendingDelete ?? ""}'</span> {t("secrets.delete.bodyPost")}</>}
        confirmLabel={t("secrets.delete.confirm")} cancelLabel={t("common.cancel")}
        onConfirm={() => void v.confirmDelete()} onCancel={v.cancelDelete} />
      <ConfirmDialog open={capture !== null} destructive title={t("secrets.capture.title")}
        body={<>{t("secrets.capture.bodyPre")} <span className="font-mono text-paper">'{capture?.name ?? ""}'</span> {t("secrets.capture.bodyPost")}</>}
        confirmLabel={t("secrets.capture.confirm")} cancelLabel={t("common.cancel")}
        onConfirm={() => void v.onConfirmCaptureOverride()} onCancel={v.cancelCaptureOverride} />
    </div>
  );
}

export function SecretsPage() {
  return (
    <SecretsViewProvider>
      <PageContent />
    </SecretsViewProvider>
  );
}
