import { Check, CircleAlert, CircleCheck, Eye, EyeOff, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { useReadOnUnlock } from "../vault/unlocks";
import { errorMessage, errorText, isCommandError, isLockedError } from "../lib/errors";
import type { BiometricCapability, UnlockMethodArg, UserConfig } from "../lib/types";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { NeverRevealCard } from "../widgets/NeverRevealCard";
import { toast } from "../widgets/toast";
import { SettingsCard, Spinner, ToggleSwitch, useManagedTimeout } from "./shared";

export interface UnlockStatus {
  configured_mode: string;
  configured_biometric: boolean | null;
  keystore_entry_present: boolean | null;
  biometric_available: boolean;
  os: string;
}

export const LIVE_OPTIONS: { key: string; secs: number }[] = [
  { key: "live.settings.option.off", secs: 0 },
  { key: "live.settings.option.60s", secs: 60 },
  { key: "live.settings.option.90s", secs: 90 },
  { key: "live.settings.option.3m", secs: 180 },
];

export const IDLE_OPTIONS: { key: string; secs: number }[] = [
  { key: "settings.security.idle.option.5m", secs: 300 },
  { key: "settings.security.idle.option.15m", secs: 900 },
  { key: "settings.security.idle.option.30m", secs: 1800 },
  { key: "settings.security.idle.option.1h", secs: 3600 },
  { key: "settings.security.idle.option.never", secs: 0 },
];

const METHODS: UnlockMethodArg[] = ["biometric", "keystore", "interactive"];

const NO_CAPABILITY: BiometricCapability = { available: false, kind: "none", reason: null };

type Level = "good" | "warn" | "bad";

/** The one-line summary of how this device unlocks, first rule that applies. */
export function unlockSummary(status: UnlockStatus, cap: BiometricCapability | null): { key: string; level: Level } {
  const mac = status.os === "macos";
  const recorded = status.configured_mode !== "unknown";
  const keychain = status.configured_mode === "keychain";
  const present = status.keystore_entry_present === true;
  const absent = status.keystore_entry_present === false;
  const touch = mac && cap?.available === true && cap.kind === "biometrics";
  const passcode = mac && cap?.available === true && cap.kind === "passcode";
  if (recorded && !keychain) return { key: "settings.security.unlock.summary.passphraseOnly", level: "warn" };
  if (recorded && absent) return { key: "settings.security.unlock.summary.entryMissing", level: "bad" };
  if (present && touch) return { key: "settings.security.unlock.summary.touchId", level: "good" };
  if (present && passcode) return { key: "settings.security.unlock.summary.passcode", level: "good" };
  if (present) return { key: "settings.security.unlock.summary.noLocalAuth", level: "warn" };
  if (absent) return { key: "settings.security.unlock.summary.noEntry", level: "warn" };
  return { key: "settings.security.unlock.summary.unknown", level: "warn" };
}

const OUTCOME_KEYS: Record<string, string> = {
  biometric: "settings.security.outcome.biometric",
  device_only: "settings.security.outcome.deviceOnly",
  secret_service: "settings.security.outcome.secretService",
  file_vault: "settings.security.outcome.fileVault",
  dpapi: "settings.security.outcome.dpapi",
  no_keychain: "settings.security.outcome.noKeychain",
};

export function outcomeSentence(t: (k: string, p?: Record<string, unknown>) => string, outcome: string): string {
  const key = OUTCOME_KEYS[outcome];
  return key ? t(key) : t("settings.security.outcome.other", { outcome });
}

/** The text written to the console when the one-click repair falls back to the dialog. */
export function fallbackReason(e: unknown): string {
  if (isCommandError(e)) {
    if (e.code === "bad_passphrase") return "Stored passphrase doesn't match the vault — type the current one.";
    if (e.code === "not_found") return "No stored passphrase yet — type the current one.";
    return `${e.kind}: ${e.message}`;
  }
  return errorMessage(e);
}

export function SecurityTab({ onDone }: { onDone: () => void }) {
  const { t } = useI18n();
  const [status, setStatus] = useState<UnlockStatus | null>(null);
  const [unlockCap, setUnlockCap] = useState<BiometricCapability | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [autoState, setAutoState] = useState<{ method: UnlockMethodArg; phase: "trying" | "done"; outcome?: string } | null>(null);
  const [requestedMethod, setRequestedMethod] = useState<UnlockMethodArg | null>(null);
  const schedule = useManagedTimeout();
  const alive = useRef(true);
  useEffect(() => () => {
    alive.current = false;
  }, []);

  const load = useCallback(async () => {
    setLoadError(null);
    const [st, cap] = await Promise.allSettled([commandClient.unlockMethodStatus(), commandClient.biometricsCapability()]);
    if (!alive.current) return;
    setUnlockCap(cap.status === "fulfilled" ? cap.value : NO_CAPABILITY);
    if (st.status === "fulfilled") setStatus(st.value);
    else setLoadError(errorText(st.reason, t));
  }, [t]);

  useReadOnUnlock(load);

  const repair = async (method: UnlockMethodArg) => {
    setAutoState({ method, phase: "trying" });
    try {
      const r = await commandClient.tryAutoRestash(method);
      if (!alive.current) return;
      setAutoState({ method, phase: "done", outcome: r.unlock_outcome });
      schedule(() => {
        setAutoState(null);
        void load();
        onDone();
      }, 1800);
    } catch (e) {
      if (!alive.current) return;
      setAutoState(null);
      setRequestedMethod(method);
      setTimeout(() => console.info("auto-restash fell back to manual:", fallbackReason(e)), 0);
    }
  };

  const afterRestash = () => {
    setRequestedMethod(null);
    void load();
    onDone();
  };

  if (loadError) {
    return (
      <SettingsCard title={t("settings.security.loadError")}>
        <p className="text-sm text-bad">{loadError}</p>
        <div>
          <button type="button" className="btn" onClick={() => void load()}>{t("common.retry")}</button>
        </div>
      </SettingsCard>
    );
  }
  if (!status) {
    return <SettingsCard><p className="text-sm text-paper-dim">{t("settings.security.loading")}</p></SettingsCard>;
  }

  return (
    <div className="flex flex-col gap-4">
      <NeverRevealCard variant="card" />
      <UnlockStatusCard status={status} cap={unlockCap} />
      <SettingsCard title={t("settings.security.recovery.title")}>
        <p className="text-sm text-paper-dim">{t("settings.security.recovery.help")}</p>
        <div className="grid grid-cols-1 gap-2 sm:grid-cols-3">
          {METHODS.map((m) => {
            const mine = autoState?.method === m;
            let sub: ReactNode = t(`settings.security.recovery.${m}.sub`);
            if (autoState) {
              if (!mine) sub = t("settings.security.recovery.waiting");
              else if (autoState.phase === "trying") sub = <><Spinner size={12} /> {t("settings.security.recovery.trying")}</>;
              else sub = <><Check size={12} aria-hidden="true" /> {t("settings.security.recovery.done")}</>;
            }
            return (
              <button
                key={m}
                type="button"
                className={`btn flex-col items-start text-left ${m === "biometric" ? "btn-primary" : ""}`}
                disabled={autoState !== null}
                onClick={() => void repair(m)}
              >
                <span className="font-semibold">{t(`settings.security.recovery.${m}.label`)}</span>
                <span className="flex items-center gap-1 text-xs font-normal opacity-80">{sub}</span>
              </button>
            );
          })}
        </div>
      </SettingsCard>
      <ProtectedSecretsCard onChanged={() => void load()} />
      <ScreenRecordCard />
      <LiveWindowCard />
      <BreachCard />
      <IdleLockCard />
      <DaemonCard />
      {requestedMethod && (
        <RestashDialog method={requestedMethod} onCancel={() => setRequestedMethod(null)} onSuccess={afterRestash} />
      )}
    </div>
  );
}

function UnlockStatusCard({ status, cap }: { status: UnlockStatus; cap: BiometricCapability | null }) {
  const { t } = useI18n();
  const summary = unlockSummary(status, cap);
  const Icon = summary.level === "good" ? CircleCheck : summary.level === "bad" ? CircleAlert : TriangleAlert;
  const colour = summary.level === "good" ? "text-good" : summary.level === "bad" ? "text-bad" : "text-warn";
  let touch: string;
  if (cap === null) touch = t("settings.security.unlock.kind.probing");
  else if (!cap.available) touch = cap.reason ?? t("settings.security.unlock.kind.notAvailable");
  else if (cap.kind === "biometrics") touch = t("settings.security.unlock.kind.biometrics");
  else if (cap.kind === "passcode") touch = t("settings.security.unlock.kind.passcode");
  else touch = t("settings.security.unlock.kind.available");
  const entry = status.keystore_entry_present === true ? "present" : status.keystore_entry_present === false ? "missing" : "unknown";
  const mode = status.configured_mode === "keychain" ? "keychain"
    : status.configured_mode === "no_keychain" ? "passphraseOnly" : "notRecorded";
  const rows: [ReactNode, string][] = [
    [t("settings.security.unlock.touchIdRow"), touch],
    [t("settings.security.unlock.keystoreRow"), t(`settings.security.unlock.entry.${entry}`)],
    [t("settings.security.unlock.modeRow"), t(`settings.security.unlock.mode.${mode}`)],
  ];
  if (status.configured_biometric !== null) {
    rows.push([t("settings.security.unlock.lastWriteRow"), t(status.configured_biometric ? "settings.security.unlock.yes" : "settings.security.unlock.no")]);
  }
  return (
    <SettingsCard title={t("settings.security.unlock.title")} right={<span className="font-mono text-xs text-paper-faint">{status.os}</span>}>
      <p className={`flex items-start gap-2 text-sm ${colour}`} data-level={summary.level}>
        <Icon size={16} className="mt-0.5 flex-none" aria-hidden="true" />
        <span>{t(summary.key)}</span>
      </p>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-6 gap-y-1.5 text-sm">
        {rows.map(([k, v], i) => (
          <div key={i} className="contents">
            <dt className="text-paper-dim">{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </SettingsCard>
  );
}

function ProtectedSecretsCard({ onChanged }: { onChanged: () => void }) {
  const { t } = useI18n();
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [working, setWorking] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const list = await commandClient.listSecrets(null);
      setNames(list.filter((s) => s.never_reveal === true).map((s) => s.name));
      setError(null);
    } catch (e) {
      if (isLockedError(e)) {
        setNames([]);
        setError(null);
      } else {
        setNames([]);
        setError(errorText(e, t));
      }
    }
  }, [t]);
  useReadOnUnlock(load);

  const allow = async (name: string) => {
    setConfirm(null);
    setWorking(name);
    setError(null);
    try {
      await commandClient.setNeverReveal(name, false);
      await load();
      onChanged();
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setWorking(null);
    }
  };

  const count = names?.length ?? 0;
  const countLabel = t(count === 1 ? "settings.security.protected.count_one" : "settings.security.protected.count_other", { count });
  return (
    <SettingsCard
      title={t("settings.security.protected.title")}
      right={
        <span
          aria-label={countLabel}
          className={`rounded-full px-2 py-0.5 text-xs font-semibold ${count > 0 ? "bg-accent/20 text-accent" : "bg-ink-700 text-paper-dim"}`}
        >
          {count}
        </span>
      }
    >
      {error && <p className="text-sm text-bad">{error}</p>}
      <p className="text-sm text-paper-dim">
        {t("settings.security.protected.help.pre")}<code className="font-mono">never_reveal=true</code>
        {t("settings.security.protected.help.mid")}<code className="font-mono">zelk exec</code>
        {t("settings.security.protected.help.post")}
      </p>
      {count > 0 && (
        <div>
          <button type="button" className="btn btn-link" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
            {t(open ? "settings.security.protected.hideList" : "settings.security.protected.showList")}
          </button>
          {open && (
            <ul className="mt-2 flex flex-col gap-1">
              {names!.map((n) => (
                <li key={n} className="flex items-center gap-3 rounded-lg bg-ink-900 px-3 py-1.5">
                  <span className="flex-1 truncate font-mono text-sm">{n}</span>
                  <button type="button" className="btn text-xs" disabled={working !== null} onClick={() => setConfirm(n)}>
                    {working === n ? <><Spinner size={12} /> {t("settings.security.protected.working")}</> : t("settings.security.protected.allow")}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <ConfirmDialog
        open={confirm !== null}
        destructive
        title={t("settings.security.protected.confirm.title")}
        body={<>{t("settings.security.protected.confirm.body.pre")}'{confirm}'{t("settings.security.protected.confirm.body.post")}</>}
        confirmLabel={t("settings.security.protected.confirm.cta")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => confirm && void allow(confirm)}
        onCancel={() => setConfirm(null)}
      />
    </SettingsCard>
  );
}

/** The settings record as read once by a card; null until loaded, "failed" after a failed read. */
function useUserConfig(): [UserConfig | null | "failed"] {
  const [config, setConfig] = useState<UserConfig | null | "failed">(null);
  useEffect(() => {
    let live = true;
    commandClient.getUserConfig().then(
      (c) => live && setConfig(c),
      () => live && setConfig("failed"),
    );
    return () => {
      live = false;
    };
  }, []);
  return [config];
}

function SwitchCard({ field, title, children, save }: {
  field: "screen_record_block" | "breach_check_enabled";
  title: string;
  children: ReactNode;
  save: (v: boolean) => Promise<unknown>;
}) {
  const { t } = useI18n();
  const [config] = useUserConfig();
  const [value, setValue] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loaded = config !== null && config !== "failed";
  const shown = value ?? (loaded ? config[field] === true : false);
  const flip = async () => {
    const next = !shown;
    setSaving(true);
    setError(null);
    try {
      await save(next);
      setValue(next);
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setSaving(false);
    }
  };
  return (
    <SettingsCard title={title} right={<ToggleSwitch on={shown} label={title} disabled={saving || !loaded} onToggle={() => void flip()} />}>
      {children}
      {error && <p className="text-sm text-bad">{error}</p>}
    </SettingsCard>
  );
}

function ScreenRecordCard() {
  const { t } = useI18n();
  return (
    <SwitchCard field="screen_record_block" title={t("settings.security.reveal.title")} save={commandClient.setScreenRecordBlock}>
      <p className="text-sm text-paper-dim">{t("settings.security.reveal.help")}</p>
      <p className="text-xs text-paper-faint">{t("settings.security.reveal.platformNote")}</p>
    </SwitchCard>
  );
}

function BreachCard() {
  const { t } = useI18n();
  return (
    <SwitchCard field="breach_check_enabled" title={t("breach.settings.title")} save={commandClient.setBreachCheckEnabled}>
      <p className="text-sm text-paper-dim">{t("breach.settings.help")}</p>
      <ul className="list-disc space-y-1 pl-5 text-xs text-paper-faint">
        <li>{t("breach.settings.what")}</li>
        <li>{t("breach.settings.scope")}</li>
        <li>{t("breach.settings.when")}</li>
      </ul>
    </SwitchCard>
  );
}

function OptionsCard({ field, fallback, options, save, title, children, afterSave }: {
  field: "otp_live_window_secs" | "idle_lock_secs";
  fallback: number;
  options: { key: string; secs: number }[];
  save: (secs: number) => Promise<unknown>;
  title: string;
  children: ReactNode;
  afterSave?: ReactNode;
}) {
  const { t } = useI18n();
  const [config] = useUserConfig();
  const [value, setValue] = useState<number | null>(null);
  const [pending, setPending] = useState<number | null>(null);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loaded = config !== null && config !== "failed";
  const stored = loaded && typeof config[field] === "number" ? config[field] : fallback;
  const current = value ?? stored;
  const choose = async (secs: number) => {
    setPending(secs);
    setError(null);
    try {
      await save(secs);
      setValue(secs);
      setSaved(true);
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setPending(null);
    }
  };
  return (
    <SettingsCard title={title}>
      {children}
      <div role="group" aria-label={title} className="flex flex-wrap gap-2">
        {options.map((o) => (
          <button
            key={o.secs}
            type="button"
            aria-pressed={o.secs === current}
            disabled={pending !== null}
            className={`btn ${o.secs === current ? "btn-primary" : ""}`}
            onClick={() => void choose(o.secs)}
          >
            {pending === o.secs && <Spinner size={12} />}
            {t(o.key)}
          </button>
        ))}
      </div>
      {saved && afterSave}
      {error && <p className="text-sm text-bad">{error}</p>}
    </SettingsCard>
  );
}

function LiveWindowCard() {
  const { t } = useI18n();
  return (
    <OptionsCard field="otp_live_window_secs" fallback={90} options={LIVE_OPTIONS} save={commandClient.setOtpLiveWindow} title={t("live.settings.title")}>
      <p className="text-sm text-paper-dim">{t("live.settings.help")}</p>
      <p className="text-xs text-paper-faint">{t("live.settings.note")}</p>
    </OptionsCard>
  );
}

function IdleLockCard() {
  const { t } = useI18n();
  return (
    <OptionsCard
      field="idle_lock_secs"
      fallback={900}
      options={IDLE_OPTIONS}
      save={commandClient.setIdleLockTimeout}
      title={t("settings.security.idle.title")}
      afterSave={
        <p className="text-sm text-warn">
          {t("settings.security.idle.saved.pre")}<strong>{t("settings.security.daemon.restartNow")}</strong>{t("settings.security.idle.saved.post")}
        </p>
      }
    >
      <p className="text-sm text-paper-dim">{t("settings.security.idle.help")}</p>
    </OptionsCard>
  );
}

function DaemonCard() {
  const { t } = useI18n();
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const restart = async () => {
    setConfirm(false);
    setBusy(true);
    setError(null);
    try {
      await commandClient.restartDaemon();
      toast.success(t("settings.security.daemon.toast"));
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsCard title={t("settings.security.daemon.title")}>
      <p className="text-sm text-paper-dim">{t("settings.security.daemon.help")}</p>
      <div>
        <button type="button" className="btn" disabled={busy} onClick={() => setConfirm(true)}>
          {busy ? <><Spinner /> {t("settings.security.daemon.restarting")}</> : t("settings.security.daemon.restartNow")}
        </button>
      </div>
      {error && <p className="text-sm text-bad">{error}</p>}
      <ConfirmDialog
        open={confirm}
        title={t("settings.security.daemon.confirm.title")}
        body={t("settings.security.daemon.confirm.body")}
        confirmLabel={t("settings.security.daemon.title")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void restart()}
        onCancel={() => setConfirm(false)}
      />
    </SettingsCard>
  );
}

export function RestashDialog({ method, onCancel, onSuccess }: {
  method: UnlockMethodArg;
  onCancel: () => void;
  onSuccess: () => void;
}) {
  const { t } = useI18n();
  const [pass, setPass] = useState("");
  const [show, setShow] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);
  useEffect(() => {
    if (outcome === null) return;
    const id = setTimeout(onSuccess, 1500);
    return () => clearTimeout(id);
  }, [outcome, onSuccess]);

  const submit = async () => {
    if (pass === "") {
      setError(t("settings.security.restash.emptyError"));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const r = await commandClient.restashKeychain(pass, method);
      setPass("");
      setOutcome(r.unlock_outcome);
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" onClick={() => !busy && onCancel()}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="restash-title"
        className="card w-full max-w-md p-5"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="flex items-center gap-2">
          <h2 id="restash-title" className="flex-1 text-base font-semibold">{t(`settings.security.restash.title.${method}`)}</h2>
          <button type="button" className="icon-btn" aria-label={t("common.cancel")} disabled={busy} onClick={onCancel}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        {outcome !== null ? (
          <div className="mt-3 flex flex-col gap-1 text-sm">
            <p className="flex items-center gap-2 font-semibold text-good"><CircleCheck size={16} aria-hidden="true" />{t("settings.security.restash.success")}</p>
            <p>{outcomeSentence(t, outcome)}</p>
            <p className="text-paper-dim">{t("settings.security.restash.successNote")}</p>
          </div>
        ) : (
          <form
            className="mt-3 flex flex-col gap-3"
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <p className="text-sm text-paper-dim">{t("settings.security.restash.help")}</p>
            <label className="flex flex-col gap-1 text-sm">
              <span>{t("settings.security.restash.passphraseLabel")}</span>
              <span className="flex gap-2">
                <input
                  ref={input}
                  className="input"
                  type={show ? "text" : "password"}
                  autoComplete="current-password"
                  value={pass}
                  disabled={busy}
                  onChange={(e) => setPass(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      if (!busy) void submit();
                    }
                  }}
                />
                <button type="button" className="icon-btn flex-none" aria-label={t(show ? "settings.passphrase.hide" : "settings.passphrase.show")} onClick={() => setShow((s) => !s)}>
                  {show ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
                </button>
              </span>
            </label>
            {error && <p className="text-sm text-bad" role="alert">{error}</p>}
            <div className="flex justify-end gap-2">
              <button type="button" className="btn" disabled={busy} onClick={onCancel}>{t("common.cancel")}</button>
              <button type="submit" className="btn btn-primary" disabled={busy || pass === ""}>
                {busy ? <><Spinner /> {t("settings.security.restash.busy")}</> : t("settings.security.restash.cta")}
              </button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}
