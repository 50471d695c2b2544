import { CircleCheck, Eye, EyeOff, Lock, TriangleAlert } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useI18n } from "../i18n";
import { ImportCard } from "../import/ImportCard";
import { commandClient } from "../lib/commandClient";
import { errorText, isLockedError } from "../lib/errors";
import { toast } from "../widgets/toast";
import { BACKUP_EXTENSION, defaultBackupName, generatePassphrase, MIN_PASSPHRASE, passphraseStrength } from "./passphrase";
import { SettingsCard, Spinner, useManagedTimeout, writeClipboard } from "./shared";

type T = (key: string, params?: Record<string, unknown>) => string;

function backupFilters(t: T) {
  return [{ name: t("settings.backup.export.filterName"), extensions: [BACKUP_EXTENSION, "json"] }];
}

function failureText(t: T, e: unknown): string {
  return isLockedError(e) ? t("settings.backup.lockedError") : errorText(e, t);
}

const STRENGTH_COLOURS = ["bg-bad", "bg-bad", "bg-warn", "bg-good", "bg-good"];
const STRENGTH_TEXT = ["text-bad", "text-bad", "text-warn", "text-good", "text-good"];

export function StrengthMeter({ value }: { value: string }) {
  const { t } = useI18n();
  const { score, key } = passphraseStrength(value);
  return (
    <div className="flex items-center gap-2" data-score={score}>
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-ink-700">
        <div className={`h-full ${STRENGTH_COLOURS[score]}`} style={{ width: `${((score + 1) / 5) * 100}%` }} />
      </div>
      <span className={`text-[11px] font-semibold uppercase ${STRENGTH_TEXT[score]}`}>{t(key)}</span>
    </div>
  );
}

export function PassphraseField({ label, value, onChange, disabled, error, strength }: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  disabled?: boolean;
  error?: string | null;
  strength?: boolean;
}) {
  const { t } = useI18n();
  const [show, setShow] = useState(false);
  const id = useId();
  return (
    <div className="flex flex-col gap-1 text-sm">
      <label htmlFor={id} className="text-paper-dim">{label}</label>
      <span className="relative">
        <input
          id={id}
          className="input pr-10 font-mono"
          type={show ? "text" : "password"}
          autoComplete="new-password"
          value={value}
          disabled={disabled}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          tabIndex={-1}
          className="icon-btn absolute top-1/2 right-1 -translate-y-1/2"
          aria-label={t(show ? "settings.passphrase.hide" : "settings.passphrase.show")}
          onClick={() => setShow((s) => !s)}
        >
          {show ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
        </button>
      </span>
      {strength && value !== "" && <StrengthMeter value={value} />}
      {error && <span className="text-xs text-bad">{error}</span>}
    </div>
  );
}

export function GeneratedPassphrase({ value }: { value: string }) {
  const { t } = useI18n();
  const [show, setShow] = useState(false);
  const copy = async () => {
    if (await writeClipboard(value)) toast.success(t("common.copied"));
  };
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg border border-accent/60 px-3 py-1.5 text-sm" data-testid="generated-passphrase">
      <span className="text-paper-dim">{t("settings.backup.saveIt")}</span>
      <span className="min-w-0 flex-1 font-mono break-all">{show ? value : "•".repeat(Math.min(20, value.length))}</span>
      <button type="button" className="btn btn-ghost px-2 py-1 text-xs" onClick={() => setShow((s) => !s)}>
        {t(show ? "common.hide" : "common.show")}
      </button>
      <button type="button" className="btn px-2 py-1 text-xs" onClick={() => void copy()}>{t("common.copy")}</button>
    </div>
  );
}

export function MissingHint({ items, busy }: { items: string[]; busy: boolean }) {
  const { t } = useI18n();
  if (busy || items.length === 0) return null;
  return <p className="text-xs text-paper-faint">{t("settings.backup.missingHint", { items: items.map((k) => t(k)).join(" · ") })}</p>;
}

export function StatusLine({ err, ok }: { err: string | null; ok: string | null }) {
  if (err) {
    return <p className="flex items-start gap-2 text-sm text-bad" role="alert"><TriangleAlert size={15} className="mt-0.5 flex-none" aria-hidden="true" />{err}</p>;
  }
  if (ok) {
    return <p className="flex items-start gap-2 text-sm text-good"><CircleCheck size={15} className="mt-0.5 flex-none" aria-hidden="true" />{ok}</p>;
  }
  return null;
}

/** A new passphrase with its confirmation and the optional generated value. */
/** A path picked with the system's file dialog: shown read-only beside the button that opens it. */
function ChosenPath({ label, path, placeholder, busy, onChoose }: {
  label: string;
  path: string | null;
  placeholder?: string;
  busy: boolean;
  onChoose: () => Promise<void>;
}) {
  const { t } = useI18n();
  return (
    <div className="flex flex-col gap-1 text-sm">
      <span className="text-paper-dim">{label}</span>
      <div className="flex gap-2">
        <input className="input font-mono text-xs" readOnly value={path ?? ""} placeholder={placeholder} aria-label={label} />
        <button type="button" className="btn flex-none" disabled={busy} onClick={() => void onChoose()}>{t("settings.backup.export.choose")}</button>
      </div>
    </div>
  );
}

function useNewPassphrase() {
  const [pass, setPassRaw] = useState("");
  const [confirm, setConfirmRaw] = useState("");
  const [generated, setGenerated] = useState<string | null>(null);
  return {
    pass,
    confirm,
    generated,
    setPass: (v: string) => {
      setPassRaw(v);
      if (v !== generated) setGenerated(null);
    },
    setConfirm: (v: string) => {
      setConfirmRaw(v);
      if (v !== generated) setGenerated(null);
    },
    generate: () => {
      const g = generatePassphrase();
      setPassRaw(g);
      setConfirmRaw(g);
      setGenerated(g);
    },
    clear: () => {
      setPassRaw("");
      setConfirmRaw("");
      setGenerated(null);
    },
    /** The missing items of the pair, in order. */
    missing: (shortKey: string) => {
      if (pass.length < MIN_PASSPHRASE) return [shortKey];
      if (pass !== confirm) return ["settings.backup.missing.confirm"];
      return [];
    },
    mismatch: pass !== "" && confirm !== "" && pass !== confirm,
  };
}

export function BackupTab({ unlocked, onDone }: { unlocked: boolean | null; onDone: () => void }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const schedule = useManagedTimeout();
  // A rotation locks the vault, which takes the cards away: its success line
  // and the move to "/" belong to the tab, so they outlive the cards. The
  // toast shows the success above the lock screen as well.
  const [rotated, setRotated] = useState(false);
  const onRotated = () => {
    setRotated(true);
    toast.success(t("settings.backup.rotate.ok"));
    onDone();
    schedule(() => navigate("/", { replace: true }), 1200);
  };
  if (unlocked === null) {
    return <SettingsCard><p className="text-sm text-paper-dim">{t("settings.backup.checking")}</p></SettingsCard>;
  }
  if (!unlocked) {
    return (
      <div className="flex flex-col gap-4">
        {rotated && <SettingsCard><StatusLine err={null} ok={t("settings.backup.rotate.ok")} /></SettingsCard>}
        <SettingsCard>
          <div className="flex items-start gap-3">
            <span className="text-warn"><Lock size={20} aria-hidden="true" /></span>
            <div className="flex flex-col gap-2">
              <h2 className="text-sm font-semibold">{t("settings.backup.locked.title")}</h2>
              <p className="text-sm text-paper-dim">{t("settings.backup.locked.help")}</p>
              <div>
                <button type="button" className="btn btn-primary" onClick={() => navigate("/", { replace: true })}>{t("settings.backup.locked.cta")}</button>
              </div>
            </div>
          </div>
        </SettingsCard>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-4">
      <ImportCard onDone={onDone} />
      <p className="text-sm text-paper-dim">{t("settings.backup.intro")}</p>
      <ExportCard onDone={onDone} />
      <ImportBackupCard onDone={onDone} />
      <RotateCard onRotated={onRotated} />
    </div>
  );
}

function ExportCard({ onDone }: { onDone: () => void }) {
  const { t } = useI18n();
  const [dest, setDest] = useState<string | null>(null);
  const np = useNewPassphrase();
  const [busy, setBusy] = useState(false);
  const [err, setErr] = useState<string | null>(null);
  const [ok, setOk] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const app = await import("../shell/app");
        const dir = await app.downloadDir();
        const path = await app.joinPath(dir, defaultBackupName());
        if (live) setDest((d) => d ?? path);
      } catch {
        // No default destination: the person picks one.
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const choose = async () => {
    try {
      const app = await import("../shell/app");
      const path = await app.saveDialog({
        title: t("settings.backup.export.dialogTitle"),
        defaultPath: dest ?? defaultBackupName(),
        filters: backupFilters(t),
      });
      if (path) setDest(path);
    } catch {
      // A dialog that fails changes nothing.
    }
  };

  const missing = [...(dest ? [] : ["settings.backup.missing.dest"]), ...np.missing("settings.backup.missing.pass")];
  const run = async () => {
    if (!dest) return;
    setBusy(true);
    setErr(null);
    setOk(null);
    try {
      await commandClient.backupExport({ dest, backupPassphrase: np.pass, force: true, reason: t("settings.backup.export.reason") });
      setOk(t("settings.backup.export.ok", { dest }));
      np.clear();
      onDone();
    } catch (e) {
      setErr(failureText(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsCard title={t("settings.backup.export.title")} label={t("settings.backup.export.title")}>
      <p className="text-sm text-paper-dim">{t("settings.backup.export.help")}</p>
      <ChosenPath label={t("settings.backup.export.destLabel")} path={dest} placeholder={t("settings.backup.export.destPlaceholder")} busy={busy} onChoose={choose} />
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <PassphraseField label={t("settings.backup.export.passLabel")} value={np.pass} onChange={np.setPass} disabled={busy} strength />
        <PassphraseField
          label={t("settings.backup.export.confirmLabel")}
          value={np.confirm}
          onChange={np.setConfirm}
          disabled={busy}
          error={np.mismatch ? t("settings.backup.mismatch") : null}
        />
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="btn btn-link" disabled={busy} onClick={np.generate}>{t("settings.backup.generate")}</button>
      </div>
      {np.generated && <GeneratedPassphrase value={np.generated} />}
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="btn btn-primary" disabled={busy || missing.length > 0} onClick={() => void run()}>
          {busy ? <><Spinner /> {t("settings.backup.export.busy")}</> : t("settings.backup.export.cta")}
        </button>
        <MissingHint items={missing} busy={busy} />
      </div>
      <StatusLine err={err} ok={ok} />
    </SettingsCard>
  );
}

const POLICIES = ["fail", "skip", "overwrite"] as const;
type Policy = (typeof POLICIES)[number];

function ImportBackupCard({ onDone }: { onDone: () => void }) {
  const { t } = useI18n();
  const [src, setSrc] = useState<string | null>(null);
  const [pass, setPass] = useState("");
  const [policy, setPolicy] = useState<Policy>("fail");
  const [busy, setBusy] = useState(false);
  const [err, setErr] = useState<string | null>(null);
  const [report, setReport] = useState<{ added: number; overwritten: number; skipped: number } | null>(null);

  const choose = async () => {
    try {
      const app = await import("../shell/app");
      const path = await app.openDialog({ title: t("settings.backup.import.dialogTitle"), multiple: false, filters: backupFilters(t) });
      if (path) setSrc(path);
    } catch {
      // A dialog that fails changes nothing.
    }
  };

  const missing = [...(src ? [] : ["settings.backup.missing.src"]), ...(pass === "" ? ["settings.backup.missing.importPass"] : [])];
  const run = async () => {
    if (!src) return;
    setBusy(true);
    setErr(null);
    setReport(null);
    try {
      const r = await commandClient.backupImport({ src, backupPassphrase: pass, onConflict: policy, reason: t("settings.backup.import.reason") });
      setReport(r);
      setPass("");
      onDone();
    } catch (e) {
      setErr(failureText(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsCard title={t("settings.backup.import.title")} label={t("settings.backup.import.title")}>
      <p className="text-sm text-paper-dim">{t("settings.backup.import.help")}</p>
      <ChosenPath label={t("settings.backup.import.srcLabel")} path={src} busy={busy} onChoose={choose} />
      <PassphraseField label={t("settings.backup.import.passLabel")} value={pass} onChange={setPass} disabled={busy} />
      <div className="flex flex-col gap-1 text-sm">
        <span className="text-paper-dim">{t("settings.backup.import.collisionLabel")}</span>
        <div className="flex gap-2" role="group" aria-label={t("settings.backup.import.collisionLabel")}>
          {POLICIES.map((p) => (
            <button key={p} type="button" aria-pressed={policy === p} className={`btn ${policy === p ? "btn-primary" : ""}`} onClick={() => setPolicy(p)}>
              {t(`settings.backup.import.policy.${p}`)}
            </button>
          ))}
        </div>
        <p className={`flex items-center gap-1.5 text-xs ${policy === "overwrite" ? "text-warn" : "text-paper-faint"}`}>
          {policy === "overwrite" && <TriangleAlert size={13} aria-hidden="true" />}
          {t(`settings.backup.import.policyHelp.${policy}`)}
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="btn btn-primary" disabled={busy || missing.length > 0} onClick={() => void run()}>
          {busy ? <><Spinner /> {t("settings.backup.import.busy")}</> : t("settings.backup.import.cta")}
        </button>
        <MissingHint items={missing} busy={busy} />
      </div>
      <StatusLine err={err} ok={report ? t("settings.backup.import.report", { ...report }) : null} />
    </SettingsCard>
  );
}

function RotateCard({ onRotated }: { onRotated: () => void }) {
  const { t } = useI18n();
  const np = useNewPassphrase();
  const [busy, setBusy] = useState(false);
  const [err, setErr] = useState<string | null>(null);
  const [ok, setOk] = useState<string | null>(null);
  const missing = np.missing("settings.backup.missing.newPass");

  const run = async () => {
    setBusy(true);
    setErr(null);
    setOk(null);
    try {
      await commandClient.rotatePassphrase(np.pass, t("settings.backup.rotate.reason"));
      setOk(t("settings.backup.rotate.ok"));
      np.clear();
      onRotated();
    } catch (e) {
      setErr(failureText(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <SettingsCard title={t("settings.backup.rotate.title")} label={t("settings.backup.rotate.title")}>
      <p className="flex items-start gap-2 text-sm text-warn">
        <TriangleAlert size={15} className="mt-0.5 flex-none" aria-hidden="true" />
        <span>{t("settings.backup.rotate.warn.pre")}<code className="whitespace-nowrap font-mono">zelk install --force</code>{t("settings.backup.rotate.warn.post")}</span>
      </p>
      <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
        <PassphraseField label={t("settings.backup.rotate.passLabel")} value={np.pass} onChange={np.setPass} disabled={busy} strength />
        <PassphraseField
          label={t("settings.backup.rotate.confirmLabel")}
          value={np.confirm}
          onChange={np.setConfirm}
          disabled={busy}
          error={np.mismatch ? t("settings.backup.mismatch") : null}
        />
      </div>
      <div>
        <button type="button" className="btn btn-link" disabled={busy} onClick={np.generate}>{t("settings.backup.generate")}</button>
      </div>
      {np.generated && <GeneratedPassphrase value={np.generated} />}
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="btn btn-primary" disabled={busy || missing.length > 0} onClick={() => void run()}>
          {busy ? <><Spinner /> {t("settings.backup.rotate.busy")}</> : t("settings.backup.rotate.cta")}
        </button>
        <MissingHint items={missing} busy={busy} />
      </div>
      <StatusLine err={err} ok={ok} />
    </SettingsCard>
  );
}
