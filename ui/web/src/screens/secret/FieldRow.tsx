// One value of the field editor: copy on click, a menu to reveal, large type or
// copy its placeholder, and the countdowns of a revealed value.
import { Check, ChevronDown, Copy, Eye, EyeOff, Lock, Type, Braces } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { ModalDialog } from "../../widgets/ModalDialog";
import type { RevealState } from "../../widgets/useRevealCopy";
import { revealHideMs } from "../../widgets/useRevealCopy";
import { splitCode } from "./fieldDrafts";

/** Re-renders on every whole second of the clock. */
export function useSecondTick(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(() => {
        setNow(Date.now());
        schedule();
      }, 1000 - (Date.now() % 1000) + 5);
    };
    setNow(Date.now());
    schedule();
    return () => clearTimeout(timer);
  }, [active]);
  return now;
}

export const secondsLeft = (until: number, now: number) => Math.max(0, Math.ceil((until - now) / 1000));

export function RevealCountdown({ expiresAt }: { expiresAt: number }) {
  const { t } = useI18n();
  const now = useSecondTick(true);
  const left = secondsLeft(expiresAt, now);
  const share = Math.min(1, left / (revealHideMs / 1000));
  return (
    <div className="mt-1 flex items-center gap-2" data-testid="reveal-countdown">
      <div className="h-1 flex-1 overflow-hidden rounded bg-ink-700">
        <div className="h-full bg-accent transition-[width]" style={{ width: `${share * 100}%` }} />
      </div>
      <span className="text-[11px] tabular-nums text-paper-faint">{t("secrets.row.countdown", { seconds: left })}</span>
    </div>
  );
}

const clockText = (secs: number) => `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;

export function TotpCode({ code, expiresAt, period, liveUntil }: { code: string; expiresAt: number; period: number; liveUntil?: number }) {
  const { t } = useI18n();
  const now = useSecondTick(true);
  const left = secondsLeft(expiresAt, now);
  const [a, b] = splitCode(code);
  const share = period > 0 ? Math.min(1, left / period) : 0;
  const r = 8;
  const circ = 2 * Math.PI * r;
  const warn = left <= 5;
  const liveLeft = liveUntil !== undefined ? secondsLeft(liveUntil, now) : 0;
  return (
    <span className={`flex items-center gap-2 ${warn ? "text-warn" : ""}`}>
      <span className="select-text font-mono text-base tracking-wider" data-testid="totp-code">
        {a}
        <span className="inline-block w-2" />
        {b}
      </span>
      <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
        <circle cx="12" cy="12" r={r} fill="none" stroke="var(--ink-600)" strokeWidth="3" />
        <circle cx="12" cy="12" r={r} fill="none" stroke="currentColor" strokeWidth="3"
          strokeDasharray={`${circ * share} ${circ}`} transform="rotate(-90 12 12)" />
      </svg>
      <span className="text-xs tabular-nums" aria-label={t("secrets.fields.totpExpiresIn", { seconds: left })}>{left}</span>
      {liveUntil !== undefined && liveLeft > 0 && (
        <span className="rounded bg-accent/15 px-1.5 py-0.5 text-[11px] text-accent-soft" title={t("live.otp.hintTitle")}>
          {t("live.otp.hint", { time: clockText(liveLeft) })}
        </span>
      )}
    </span>
  );
}

interface MenuProps {
  protectedValue: boolean;
  placeholder: string;
  onReveal: () => void;
  onLargeType: () => void;
  onCopyPlaceholder: () => void;
}

export function FieldMenu({ protectedValue, placeholder, onReveal, onLargeType, onCopyPlaceholder }: MenuProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent | MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        setOpen(false);
      }
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  const choose = (fn: () => void) => () => {
    setOpen(false);
    fn();
  };
  const item = "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm text-paper-dim hover:bg-ink-700 hover:text-paper";

  return (
    <div ref={wrap} className="relative">
      <button type="button" className="icon-btn" aria-label={t("secrets.fields.moreActions")} title={t("secrets.fields.moreActions")}
        aria-haspopup="menu" aria-expanded={open} onClick={(e) => { e.stopPropagation(); setOpen((o) => !o); }}>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <div role="menu" className="card absolute right-0 top-full z-30 mt-1 w-64 p-1" onClick={(e) => e.stopPropagation()}>
          {protectedValue ? (
            <p className="px-2 py-1.5 text-xs text-paper-faint">{t("secrets.fields.protectedNote")}</p>
          ) : (
            <>
              <button type="button" role="menuitem" className={item} onClick={choose(onReveal)}>
                <Eye size={14} aria-hidden="true" />{t("secrets.fields.menu.reveal")}
              </button>
              <button type="button" role="menuitem" className={item} onClick={choose(onLargeType)}>
                <Type size={14} aria-hidden="true" />{t("secrets.fields.menu.largeType")}
              </button>
              <div className="my-1 border-t border-ink-700" role="separator" />
            </>
          )}
          <button type="button" role="menuitem" className={item} title={placeholder} onClick={choose(onCopyPlaceholder)}>
            <Braces size={14} className="flex-none" aria-hidden="true" />
            {/* The row's own placeholder, cut short with an ellipsis when long (the whole one is the title). */}
            <span className="flex min-w-0 flex-col">
              <span>{t("secrets.fields.menu.copyPlaceholder")}</span>
              <code className="truncate font-mono text-xs text-paper-faint" data-testid="menu-placeholder">{placeholder}</code>
            </span>
          </button>
        </div>
      )}
    </div>
  );
}

export interface FieldRowProps {
  label: string;
  slug?: string;
  kindLabel: string;
  placeholder: string;
  protectedValue: boolean;
  revealed: RevealState | null;
  copied: boolean;
  onCopy: () => void;
  onReveal: () => void;
  onHide: () => void;
  onLargeType: () => void;
  onCopyPlaceholder: () => void;
}

export function FieldRow(p: FieldRowProps) {
  const { t } = useI18n();
  const r = p.revealed;
  const showTotp = r !== null && r.totpExpiresAt !== undefined && r.totpPeriod !== undefined;
  let value;
  if (p.protectedValue) {
    value = (
      <span className="flex items-center gap-1 text-sm text-paper-faint"><Lock size={12} aria-hidden="true" />{t("secrets.row.protected")}</span>
    );
  } else if (r && showTotp) {
    value = <TotpCode code={r.value} expiresAt={r.totpExpiresAt!} period={r.totpPeriod!} liveUntil={r.otpLiveUntil} />;
  } else if (r) {
    value = <span className="select-text whitespace-pre-wrap font-mono text-sm text-paper wrap-anywhere" data-testid="revealed-value">{r.value}</span>;
  } else {
    value = <span className="font-mono text-sm tracking-widest text-paper-faint" aria-label={t("secrets.fields.concealed")}>••••••••••</span>;
  }
  return (
    <li className="@container rounded-lg border border-ink-700 bg-ink-900/40 px-3 py-2">
      {/* Where the row is narrow (the side panel), the value has the whole
          width and the buttons go under it, so that a revealed key keeps to
          two lines. */}
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className="flex min-w-0 flex-1 flex-col items-start gap-0.5 text-left disabled:cursor-not-allowed @max-sm:basis-full"
          title={p.protectedValue ? t("secrets.row.protectedTitle") : t("secrets.fields.copyHint")}
          disabled={p.protectedValue}
          onClick={p.onCopy}
        >
          <span className="flex flex-wrap items-center gap-1.5 text-xs text-paper-dim">
            <span className="font-medium text-paper">{p.label}</span>
            {p.slug !== undefined && p.slug !== p.label && <span className="rounded bg-ink-700 px-1 font-mono text-[10px]">{p.slug}</span>}
            <span className="text-[10px] uppercase tracking-wide text-paper-faint">{p.kindLabel}</span>
          </span>
          <span className="min-w-0 max-w-full">{value}</span>
        </button>
        <button type="button" className="btn btn-ghost h-7 px-2 text-xs @max-sm:ml-auto" title={t("secrets.row.copyTitle")} disabled={p.protectedValue} onClick={p.onCopy}>
          {p.copied ? <><Check size={13} aria-hidden="true" />{t("common.copied")}</> : <><Copy size={13} aria-hidden="true" />{t("common.copy")}</>}
        </button>
        {r ? (
          <button type="button" className="btn btn-ghost h-7 px-2 text-xs" title={t("secrets.row.hideTitle")} onClick={p.onHide}>
            <EyeOff size={13} aria-hidden="true" />{t("common.hide")}
          </button>
        ) : (
          <FieldMenu protectedValue={p.protectedValue} placeholder={p.placeholder} onReveal={p.onReveal} onLargeType={p.onLargeType} onCopyPlaceholder={p.onCopyPlaceholder} />
        )}
      </div>
      {r && r.otpLiveUntil === undefined && <RevealCountdown expiresAt={r.expiresAt} />}
    </li>
  );
}

export function LargeTypeDialog({ label, state, onClose }: { label: string; state: RevealState | null; onClose: () => void }) {
  const { t } = useI18n();
  const titleId = useId();
  const now = useSecondTick(state !== null);
  const left = state ? secondsLeft(state.expiresAt, now) : 0;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    if (state && left === 0) closeRef.current();
  }, [state, left]);
  return (
    <ModalDialog open={state !== null} onClose={onClose} titleId={titleId}>
      <div className="p-6">
        <h2 id={titleId} className="text-sm font-medium text-paper-dim">{label}</h2>
        <p className="mt-4 select-text whitespace-pre-wrap font-mono text-4xl leading-tight text-paper wrap-anywhere" data-testid="large-type-value">{state?.value}</p>
        <div className="mt-5 flex items-center justify-between">
          <span className="text-xs tabular-nums text-paper-faint">{t("secrets.row.countdown", { seconds: left })}</span>
          <button type="button" className="btn" onClick={onClose} data-autofocus>{t("common.hide")}</button>
        </div>
      </div>
    </ModalDialog>
  );
}
