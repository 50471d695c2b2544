import { CircleCheck, CircleDashed, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { useReadOnUnlock } from "../vault/unlocks";
import { errorText, isCommandError } from "../lib/errors";
import type { SyncStatus } from "../lib/types";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { formatDateTime } from "../widgets/dates";
import { toast } from "../widgets/toast";
import { SettingsCard, writeClipboard } from "./shared";

type T = (key: string, params?: Record<string, unknown>) => string;

/** The relay this build offers for pairing and sync. */
export const DEFAULT_RELAY = "https://relay.orvanta.dev";

const PAIR_ERROR_KEYS: Record<string, string> = {
  locked: "pair.err.locked",
  forbidden: "pair.err.forbidden",
  bad_request: "pair.err.badRequest",
  not_found: "pair.err.notFound",
  already_paired: "pair.err.alreadyPaired",
  daemon_unreachable: "pair.err.daemonUnreachable",
};

/** One line of text for a pairing or sync failure. */
export function pairErrorText(t: T, e: unknown): string {
  if (isCommandError(e)) {
    if (e.message.includes("[code=manifest_rolled_back]")) return `${t("pair.err.sync.rolledBack")} ${t("pair.err.sync.rolledBack.remedy")}`;
    const key = PAIR_ERROR_KEYS[e.code];
    if (key) return t(key);
    return errorText(e, t);
  }
  if (typeof e === "string") return e;
  return t("pair.err.unknown");
}

/** 16 random bytes as 32 lower-case hexadecimal digits. */
export function newSessionId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The number of words of a typed pairing code (split on runs of white space). */
export function codeWordCount(code: string): number {
  const trimmed = code.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export function CopyField({ label, value }: { label: string; value: string }) {
  const { t } = useI18n();
  const copy = async () => {
    if (await writeClipboard(value)) toast.success(t("common.copied"));
  };
  return (
    <div className="flex flex-col gap-1">
      <div className="flex items-center gap-2">
        <span className="flex-1 text-xs text-paper-dim">{label}</span>
        <button type="button" className="btn px-2 py-0.5 text-xs" aria-label={`${t("common.copy")} ${label}`} onClick={() => void copy()}>{t("common.copy")}</button>
      </div>
      <div className="rounded-lg bg-ink-900 px-3 py-2 font-mono text-xs break-all" data-selectable>{value}</div>
    </div>
  );
}

type Mode = "choose" | "initiator" | "responder";

export function DevicesTab() {
  const { t } = useI18n();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [mode, setMode] = useState<Mode>("choose");
  const [tabError, setTabError] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setStatus(await commandClient.syncStatus());
    } catch (e) {
      setTabError(pairErrorText(t, e));
    }
  }, [t]);
  useReadOnUnlock(load);

  if (!status) {
    return (
      <SettingsCard>
        {tabError ? <p className="text-sm text-bad">{tabError}</p> : <p className="text-sm text-paper-dim">{t("common.loading")}</p>}
      </SettingsCard>
    );
  }

  const finish = () => {
    setMode("choose");
    void load();
  };
  const fail = (e: unknown) => setTabError(pairErrorText(t, e));

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-paper-dim">{t("pair.embedded.intro")}</p>
      <StatusCard status={status} onChanged={() => void load()} />
      {status.paired && <RelayCard status={status} onChanged={() => void load()} />}
      {tabError && (
        <div className="card flex items-start gap-2 border-warn/50 p-4 text-sm text-warn" role="alert">
          <TriangleAlert size={16} className="mt-0.5 flex-none" aria-hidden="true" />
          <span>{tabError}</span>
        </div>
      )}
      {mode === "choose" && (
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {(["initiator", "responder"] as const).map((m) => (
            <button
              key={m}
              type="button"
              className="card flex flex-col items-start gap-1 p-5 text-left hover:border-accent"
              onClick={() => {
                setTabError(null);
                setMode(m);
              }}
            >
              <span className="font-semibold">{t(`pair.mode.${m}.title`)}</span>
              <span className="text-sm text-paper-dim">{t(`pair.mode.${m}.help`)}</span>
              {status.paired && <span className="mt-1 text-xs text-warn">{t("pair.mode.alreadyPaired")}</span>}
            </button>
          ))}
        </div>
      )}
      {mode === "initiator" && (
        <InitiatorFlow force={status.paired} onPaired={() => void load()} onDone={finish} onCancel={() => setMode("choose")} onError={fail} clearError={() => setTabError(null)} />
      )}
      {mode === "responder" && (
        <ResponderFlow force={status.paired} onPaired={() => void load()} onDone={finish} onCancel={() => setMode("choose")} onError={fail} clearError={() => setTabError(null)} />
      )}
    </div>
  );
}

function StatusCard({ status, onChanged }: { status: SyncStatus; onChanged: () => void }) {
  const { t, locale } = useI18n();
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const forget = async () => {
    setConfirm(false);
    setBusy(true);
    setError(null);
    try {
      await commandClient.syncForget();
      onChanged();
    } catch (e) {
      setError(pairErrorText(t, e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsCard>
      <p className="flex items-center gap-2 text-sm font-semibold">
        {status.paired ? <CircleCheck size={18} className="text-good" aria-hidden="true" /> : <CircleDashed size={18} className="text-paper-faint" aria-hidden="true" />}
        {t(status.paired ? "pair.status.paired" : "pair.status.notPaired")}
      </p>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-6 gap-y-1 text-sm">
        <dt className="text-paper-dim">{t("pair.status.deviceId")}</dt>
        <dd className="font-mono text-xs break-all" data-selectable>{status.device_id ?? ""}</dd>
        {status.repo_id ? (
          <>
            <dt className="text-paper-dim">{t("pair.status.repoId")}</dt>
            <dd className="font-mono text-xs break-all" data-selectable>{status.repo_id}</dd>
          </>
        ) : null}
        {status.paired_at ? (
          <>
            <dt className="text-paper-dim">{t("pair.status.pairedAt")}</dt>
            <dd>{formatDateTime(status.paired_at, locale)}</dd>
          </>
        ) : null}
      </dl>
      {status.paired && (
        <div className="flex items-center gap-3">
          <button type="button" className="btn btn-danger" disabled={busy} onClick={() => setConfirm(true)}>{t("pair.status.forget")}</button>
          {error && <span className="text-sm text-bad">{error}</span>}
        </div>
      )}
      <ConfirmDialog
        open={confirm}
        destructive
        title={t("pair.status.forgetConfirm.title")}
        body={t("pair.status.forgetConfirm.body")}
        confirmLabel={t("pair.status.forget")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void forget()}
        onCancel={() => setConfirm(false)}
      />
    </SettingsCard>
  );
}

function RelayCard({ status, onChanged }: { status: SyncStatus; onChanged: () => void }) {
  const { t } = useI18n();
  const [url, setUrl] = useState(status.relay_url ?? DEFAULT_RELAY);
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [report, setReport] = useState<{ pulled: number; pushed: number; kept_local: number; rejected_remote: number } | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  useEffect(() => {
    setUrl(status.relay_url ?? DEFAULT_RELAY);
  }, [status.relay_url]);

  const bearerSet = status.bearer_set === true;
  const canSync = ((status.relay_url ?? null) !== null || url.trim() !== "") && bearerSet;
  const act = async (fn: () => Promise<void>, clearReport: boolean) => {
    setBusy(true);
    setError(null);
    if (clearReport) setReport(null);
    try {
      await fn();
    } catch (e) {
      setError(pairErrorText(t, e));
    } finally {
      setBusy(false);
    }
  };
  const save = () => act(async () => {
    const u = url.trim();
    const tok = token.trim();
    await commandClient.syncConfigure({ relayUrl: u === "" ? null : u, bearerToken: tok === "" ? null : tok });
    setToken("");
    setSavedAt(Date.now());
    onChanged();
  }, true);
  const clearToken = () => act(async () => {
    await commandClient.syncConfigure({ clearBearerToken: true });
    setToken("");
    onChanged();
  }, true);
  const syncNow = () => act(async () => {
    setReport(await commandClient.syncNow());
    onChanged();
  }, false);

  return (
    <SettingsCard title={t("pair.relay.title")} label={t("pair.relay.title")}>
      <p className="text-sm text-paper-dim">{t("pair.relay.help")}</p>
      <label className="flex flex-col gap-1 text-sm">
        <span className="text-paper-dim">{t("pair.relay.urlLabel")}</span>
        <input className="input font-mono text-xs" value={url} placeholder={DEFAULT_RELAY} disabled={busy} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        <span className="text-paper-dim">
          {t("pair.relay.bearerLabel")}
          {bearerSet && <span className="text-good"> {t("pair.relay.bearerSet")}</span>}
        </span>
        <input
          className="input font-mono text-xs"
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={token}
          disabled={busy}
          placeholder={bearerSet ? t("pair.relay.bearerPlaceholder") : "eyJhbGciOi…"}
          onChange={(e) => setToken(e.target.value)}
        />
      </label>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="btn btn-primary" disabled={busy || (url.trim() === "" && token.trim() === "")} onClick={() => void save()}>
          {t("common.save")}
        </button>
        {bearerSet && <button type="button" className="btn btn-danger" disabled={busy} onClick={() => void clearToken()}>{t("pair.relay.clearToken")}</button>}
        <button
          type="button"
          className="btn"
          disabled={busy || !canSync}
          title={t(canSync ? "pair.relay.syncTooltip" : "pair.relay.syncTooltipMissing")}
          onClick={() => void syncNow()}
        >
          {t("pair.relay.syncNow")}
        </button>
        {savedAt !== null && !report && <span className="text-sm text-good">{t("pair.relay.saved")}</span>}
      </div>
      {report && (
        <div className="grid grid-cols-4 gap-2">
          {([
            ["pair.relay.counter.pulled", report.pulled],
            ["pair.relay.counter.pushed", report.pushed],
            ["pair.relay.counter.keptLocal", report.kept_local],
            ["pair.relay.counter.rejected", report.rejected_remote],
          ] as const).map(([k, n]) => (
            <div key={k} className="rounded-lg bg-ink-900 p-2 text-center">
              <div className="text-lg font-semibold">{n}</div>
              <div className="text-xs text-paper-dim">{t(k)}</div>
            </div>
          ))}
        </div>
      )}
      {error && <p className="text-sm text-bad" role="alert">{error}</p>}
    </SettingsCard>
  );
}

interface FlowProps {
  force: boolean;
  /** The handshake has ended in a pairing: the status must be read again. */
  onPaired: () => void;
  onDone: () => void;
  onCancel: () => void;
  onError: (e: unknown) => void;
  clearError: () => void;
}

function StepTitle({ children }: { children: string }) {
  return <h3 className="text-sm font-semibold">{children}</h3>;
}

function InitiatorFlow({ force, onPaired, onDone, onCancel, onError, clearError }: FlowProps) {
  const { t } = useI18n();
  const [relay, setRelay] = useState(DEFAULT_RELAY);
  const [start, setStart] = useState<{ pair_session: string; pairing_code: string | string[]; outbound_msg_b64: string; qr_uri: string } | null>(null);
  const [reply, setReply] = useState("");
  const [finished, setFinished] = useState<{ sealed_handoff_b64: string; repo_id: string } | null>(null);
  const [busy, setBusy] = useState(false);

  const generate = async () => {
    clearError();
    setBusy(true);
    try {
      setStart(await commandClient.pairInitStart({ relayUrl: relay, sessionId: newSessionId(), force }));
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
    }
  };
  const finish = async () => {
    if (!start) return;
    clearError();
    setBusy(true);
    try {
      setFinished(await commandClient.pairInitFinish(start.pair_session, reply.trim()));
      onPaired();
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
    }
  };

  if (finished) {
    return (
      <SettingsCard title={t("pair.init.success")}>
        <p className="text-sm text-paper-dim">
          {t("pair.init.success.help.pre")}<strong>{t("pair.mode.responder.title")}</strong>{t("pair.init.success.help.post")}
        </p>
        <CopyField label={t("pair.init.sealedHandoff")} value={finished.sealed_handoff_b64} />
        <p className="text-sm"><span className="text-paper-dim">{t("pair.status.repoId")}: </span><span className="font-mono text-xs">{finished.repo_id}</span></p>
        <div><button type="button" className="btn btn-primary" onClick={onDone}>{t("pair.done")}</button></div>
      </SettingsCard>
    );
  }
  if (start) {
    const words = Array.isArray(start.pairing_code) ? start.pairing_code.join(" ") : start.pairing_code;
    return (
      <SettingsCard>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.init.step1.title")}</StepTitle>
          <p className="text-sm text-paper-dim">{t("pair.init.step1.help")}</p>
          <div className="rounded-lg bg-ink-900 px-4 py-3 text-center font-mono text-xl tracking-wide" data-selectable data-testid="pairing-code">{words}</div>
          <CopyField label={t("pair.init.qrPayload")} value={start.qr_uri} />
        </section>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.init.step2.title")}</StepTitle>
          <p className="text-sm text-paper-dim">{t("pair.init.step2.help")}</p>
          <CopyField label={t("pair.outboundMessage")} value={start.outbound_msg_b64} />
        </section>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.init.step3.title")}</StepTitle>
          <textarea
            className="input font-mono text-xs"
            rows={4}
            value={reply}
            disabled={busy}
            aria-label={t("pair.init.step3.title")}
            placeholder={t("pair.init.step3.placeholder")}
            onChange={(e) => setReply(e.target.value)}
          />
          <div className="flex gap-2">
            <button type="button" className="btn btn-primary" disabled={busy || reply.trim() === ""} onClick={() => void finish()}>{t("pair.finish")}</button>
            <button type="button" className="btn" disabled={busy} onClick={onCancel}>{t("common.cancel")}</button>
          </div>
        </section>
      </SettingsCard>
    );
  }
  return (
    <SettingsCard title={t("pair.init.relayTitle")}>
      <p className="text-sm text-paper-dim">{t("pair.init.relayHelp")}</p>
      <input className="input font-mono text-xs" value={relay} placeholder={DEFAULT_RELAY} disabled={busy} aria-label={t("pair.relay.urlLabel")} onChange={(e) => setRelay(e.target.value)} />
      <div className="flex gap-2">
        <button type="button" className="btn btn-primary" disabled={busy || relay.trim() === ""} onClick={() => void generate()}>{t("pair.init.generate")}</button>
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>{t("common.cancel")}</button>
      </div>
    </SettingsCard>
  );
}

function ResponderFlow({ force, onPaired, onDone, onCancel, onError, clearError }: FlowProps) {
  const { t } = useI18n();
  const [code, setCode] = useState("");
  const [start, setStart] = useState<{ pair_session: string; outbound_msg_b64: string } | null>(null);
  const [peerMsg, setPeerMsg] = useState("");
  const [handoff, setHandoff] = useState("");
  const [repoId, setRepoId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const begin = async () => {
    clearError();
    setBusy(true);
    try {
      setStart(await commandClient.pairAcceptStart({ pairingCode: code, force }));
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
    }
  };
  const finish = async () => {
    if (!start) return;
    clearError();
    setBusy(true);
    try {
      const r = await commandClient.pairAcceptFinish(start.pair_session, peerMsg.trim(), handoff.trim());
      setRepoId(r.repo_id);
      onPaired();
    } catch (e) {
      onError(e);
    } finally {
      setBusy(false);
    }
  };

  if (repoId !== null) {
    return (
      <SettingsCard title={t("pair.resp.paired")}>
        <p className="text-sm"><span className="text-paper-dim">{t("pair.status.repoId")}: </span><span className="font-mono text-xs">{repoId}</span></p>
        <div><button type="button" className="btn btn-primary" onClick={onDone}>{t("pair.done")}</button></div>
      </SettingsCard>
    );
  }
  if (start) {
    return (
      <SettingsCard>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.resp.step1.title")}</StepTitle>
          <p className="text-sm text-paper-dim">{t("pair.resp.step1.help")}</p>
          <CopyField label={t("pair.outboundMessage")} value={start.outbound_msg_b64} />
        </section>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.resp.step2.title")}</StepTitle>
          <textarea className="input font-mono text-xs" rows={4} value={peerMsg} disabled={busy} aria-label={t("pair.resp.step2.title")}
            placeholder={t("pair.resp.step2.placeholder")} onChange={(e) => setPeerMsg(e.target.value)} />
        </section>
        <section className="flex flex-col gap-2">
          <StepTitle>{t("pair.resp.step3.title")}</StepTitle>
          <textarea className="input font-mono text-xs" rows={4} value={handoff} disabled={busy} aria-label={t("pair.resp.step3.title")}
            placeholder={t("pair.resp.step3.placeholder")} onChange={(e) => setHandoff(e.target.value)} />
        </section>
        <div className="flex gap-2">
          <button type="button" className="btn btn-primary" disabled={busy || peerMsg.trim() === "" || handoff.trim() === ""} onClick={() => void finish()}>
            {t("pair.finish")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={onCancel}>{t("common.cancel")}</button>
        </div>
      </SettingsCard>
    );
  }
  return (
    <SettingsCard title={t("pair.resp.codeTitle")}>
      <p className="text-sm text-paper-dim">{t("pair.resp.codeHelp")}</p>
      <input
        className="input font-mono"
        autoFocus
        autoComplete="off"
        spellCheck={false}
        value={code}
        disabled={busy}
        aria-label={t("pair.resp.codeTitle")}
        placeholder={t("pair.resp.codePlaceholder")}
        onChange={(e) => setCode(e.target.value)}
      />
      <div className="flex gap-2">
        <button type="button" className="btn btn-primary" disabled={busy || codeWordCount(code) < 6} onClick={() => void begin()}>{t("pair.resp.continue")}</button>
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>{t("common.cancel")}</button>
      </div>
    </SettingsCard>
  );
}
