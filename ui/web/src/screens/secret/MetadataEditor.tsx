// Environment, tier, rotation, expiry, notes, purpose and scope: each saved on its own.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { errorText } from "../../lib/errors";
import type { SecretEnv, SecretMeta, SecretTier } from "../../lib/types";
import { expiringSoon, formatDate, formatDateTime } from "../../widgets/dates";

interface Props {
  secret: SecretMeta;
  onMetadataChanged: () => Promise<void>;
  onError: (text: string | null) => void;
}

/** The date part of a stored expiry, when its first ten characters form a year-month-day date. */
export function expiryDate(ts: string | null | undefined): string {
  const d = (ts ?? "").slice(0, 10);
  return /^\d{4}-\d{2}-\d{2}$/.test(d) ? d : "";
}

/** The rotation interval typed, floored, or null when it is no number within 1..3650. */
export function rotationDays(text: string): number | null {
  const n = Number(text);
  if (text.trim() === "" || !Number.isFinite(n) || n < 1 || n > 3650) return null;
  return Math.floor(n);
}

function Segmented<T extends string>({ label, value, choices, disabled, onPick }: {
  label: string; value: string | null | undefined; choices: readonly T[]; disabled: boolean; onPick: (v: T | null) => void;
}) {
  const { t } = useI18n();
  const current = value ?? null;
  const opts: (T | null)[] = [null, ...choices];
  return (
    <div className="flex flex-col items-start gap-1">
      <span className="text-xs text-paper-dim">{label}</span>
      <div className="inline-flex rounded-lg border border-ink-700 p-0.5" role="group" aria-label={label}>
        {opts.map((o) => (
          <button key={o ?? ""} type="button" disabled={disabled} aria-pressed={o === current}
            className={`rounded-md px-2.5 py-1 text-xs ${o === current ? "bg-accent/20 text-paper" : "text-paper-dim hover:text-paper"}`}
            onClick={() => o !== current && onPick(o)}>
            {o ?? t("secrets.meta.none")}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The box that scrolls `el`: its nearest scrolling ancestor, else the page. */
function scrollerOf(el: HTMLElement): Element {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if ((y === "auto" || y === "scroll") && p.scrollHeight > p.clientHeight) return p;
  }
  return document.scrollingElement ?? document.documentElement;
}

/**
 * Keeps `ref`'s box where it is on screen from `hold()` until the render in
 * which `holding` has ended: a save reloads the page, and cards above the
 * editor (the purpose in the header, the classification) may change height,
 * which would move the control the person is about to click.
 */
function useHoldInPlace(ref: RefObject<HTMLElement | null>, holding: boolean): () => void {
  const top = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (top.current !== null && el) {
      const moved = el.getBoundingClientRect().top - top.current;
      if (Math.abs(moved) >= 1) scrollerOf(el).scrollTop += moved;
    }
    if (!holding) top.current = null;
  });
  return () => {
    if (ref.current) top.current = ref.current.getBoundingClientRect().top;
  };
}

/**
 * A text saved when it is left, once it was edited. It stays marked unsaved
 * until its save has been answered, and stays so when the save failed or the
 * text was edited again meanwhile.
 */
function useLeaveToSave(stored: string | null | undefined) {
  const [text, setText] = useState(stored ?? "");
  const [dirty, setDirty] = useState(false);
  const current = useRef(text);
  current.current = text;
  useEffect(() => {
    setText(stored ?? "");
    setDirty(false);
  }, [stored]);
  return {
    text,
    dirty,
    edit: (v: string) => { setText(v); setDirty(true); },
    savedAs: (v: string) => { if (current.current === v) setDirty(false); },
  };
}

export function MetadataEditor({ secret, onMetadataChanged, onError }: Props) {
  const { t, locale } = useI18n();
  const [saving, setSaving] = useState(false);
  const box = useRef<HTMLElement>(null);
  const hold = useHoldInPlace(box, saving);
  const [rotation, setRotation] = useState(secret.rotation ? String(secret.rotation.interval_days) : "");
  const [rotationInvalid, setRotationInvalid] = useState(false);
  const storedExpiry = expiryDate(secret.expires_at);
  const [expiry, setExpiry] = useState(storedExpiry);
  const notes = useLeaveToSave(secret.notes);
  const purpose = useLeaveToSave(secret.purpose);
  const scope = useLeaveToSave(secret.scope);
  const name = secret.name;

  useEffect(() => setRotation(secret.rotation ? String(secret.rotation.interval_days) : ""), [secret.rotation]);
  useEffect(() => setExpiry(storedExpiry), [storedExpiry]);

  const save = async (work: () => Promise<unknown>, onFail?: () => void): Promise<boolean> => {
    hold();
    setSaving(true);
    try {
      await work();
      await onMetadataChanged();
      return true;
    } catch (e) {
      onFail?.();
      onError(errorText(e, t));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const saveRotation = () => {
    const days = rotationDays(rotation);
    if (days === null) {
      setRotationInvalid(true);
      return;
    }
    setRotationInvalid(false);
    void save(() => commandClient.setRotation({ name, intervalDays: days }));
  };

  const saveExpiry = (value: string) => {
    if (value === storedExpiry) return;
    void save(() => commandClient.setSecretExpiry(name, value === "" ? null : value), () => setExpiry(storedExpiry));
  };

  const blank = (s: string) => (s.trim() === "" ? null : s);
  const leave = (field: ReturnType<typeof useLeaveToSave>, work: (v: string | null) => Promise<unknown>) => () => {
    if (!field.dirty) return;
    const sent = field.text;
    void save(() => work(blank(sent))).then((ok) => {
      if (ok) field.savedAs(sent);
    });
  };

  const soon = expiringSoon(secret.expires_at);
  const col = "flex flex-col gap-3";
  const label = "flex flex-col gap-1 text-xs text-paper-dim";
  const state = (f: ReturnType<typeof useLeaveToSave>, stored: string | null | undefined) =>
    f.dirty ? t("secrets.meta.notes.unsaved") : (stored ?? "").trim() !== "" ? t("secrets.meta.notes.saved") : t("secrets.meta.notes.none");

  return (
    <section ref={box} className="card grid grid-cols-1 gap-5 p-4 lg:grid-cols-3" aria-label={t("secrets.detail.edit")}>
      <div className={col}>
        <Segmented<SecretEnv> label={t("secrets.meta.environment")} value={secret.env} choices={["dev", "staging", "prod"]} disabled={saving}
          onPick={(v) => void save(() => commandClient.updateSecretMetadata({ name, env: v }))} />
        <Segmented<SecretTier> label={t("secrets.meta.tier")} value={secret.tier} choices={["free", "test", "paid"]} disabled={saving}
          onPick={(v) => void save(() => commandClient.updateSecretMetadata({ name, tier: v }))} />
        <div className={label}>
          {t("secrets.meta.rotation.title")}
          <div className="flex gap-2">
            <input className="input w-44" type="number" min={1} max={3650} value={rotation} disabled={saving}
              placeholder={t("secrets.meta.rotation.placeholder")} aria-label={t("secrets.meta.rotation.title")}
              onChange={(e) => { setRotation(e.target.value); setRotationInvalid(false); }} />
            <button type="button" className="btn" disabled={saving || rotation.trim() === ""} onClick={saveRotation}>{t("common.save")}</button>
            {secret.rotation && (
              <button type="button" className="btn btn-ghost" disabled={saving} title={t("secrets.meta.rotation.clearTitle")}
                onClick={() => void save(() => commandClient.setRotation({ name, clear: true })).then(() => setRotation(""))}>
                {t("secrets.meta.rotation.clear")}
              </button>
            )}
          </div>
          {rotationInvalid && <p className="text-bad" role="alert">{t("secrets.meta.rotation.invalid")}</p>}
          {secret.rotation && (
            <p className="text-paper-faint">{t("secrets.meta.rotation.status", {
              next: secret.rotation.next_due_at ? formatDate(secret.rotation.next_due_at, locale) : "—",
              last: secret.rotation.last_rotated_at ? formatDateTime(secret.rotation.last_rotated_at, locale) : "—",
            })}</p>
          )}
        </div>
      </div>

      <div className={col}>
        <div className={label}>
          {t("model.expiry.title")}
          <div className="flex gap-2">
            <input className="input w-44" type="date" value={expiry} disabled={saving} aria-label={t("model.expiry.title")}
              onChange={(e) => setExpiry(e.target.value)} onBlur={(e) => saveExpiry(e.target.value)} />
            {storedExpiry !== "" && (
              <button type="button" className="btn btn-ghost" disabled={saving} onClick={() => { setExpiry(""); saveExpiry(""); }}>
                {t("model.expiry.clear")}
              </button>
            )}
          </div>
          <p className="text-paper-faint">
            {secret.expires_at
              ? soon !== null && soon.days < 0
                ? t("model.expiry.expiredOn", { date: formatDate(secret.expires_at, locale) })
                : t("model.expiry.on", { date: formatDate(secret.expires_at, locale) })
              : t("model.expiry.help")}
          </p>
        </div>
        <label className={label}>
          {t("secrets.meta.notes")}
          <textarea className="input" rows={4} value={notes.text} disabled={saving} placeholder={t("secrets.meta.notes.placeholder")}
            onChange={(e) => notes.edit(e.target.value)}
            onBlur={leave(notes, (v) => commandClient.updateSecretMetadata({ name, notes: v }))} />
          <span className="text-paper-faint">{state(notes, secret.notes)}</span>
        </label>
      </div>

      <div className={col}>
        <label className={label}>
          {t("secrets.meta.purpose")}
          <textarea className="input" rows={3} value={purpose.text} disabled={saving} placeholder={t("secrets.meta.purpose.placeholder")}
            onChange={(e) => purpose.edit(e.target.value)}
            onBlur={leave(purpose, (v) => commandClient.editSecretBasics({ name, purpose: v }))} />
          {/* The line keeps its room, so that saving does not pull up what is below. */}
          <span className="text-paper-faint">{purpose.dirty ? t("secrets.meta.notes.unsaved") : "\u00a0"}</span>
        </label>
        <label className={label}>
          {t("secrets.meta.scope")}
          <input className="input font-mono" value={scope.text} disabled={saving} placeholder={t("secrets.meta.scope.placeholder")}
            onChange={(e) => scope.edit(e.target.value)}
            onBlur={leave(scope, (v) => commandClient.editSecretBasics({ name, scope: v }))} />
          {/* The line keeps its room, so that saving does not pull up what is below. */}
          <span className="text-paper-faint">{scope.dirty ? t("secrets.meta.notes.unsaved") : "\u00a0"}</span>
        </label>
      </div>
    </section>
  );
}
