// The only path by which a secret value reaches the screen or the clipboard.
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { isScreenRecordingError, secretErrorMessage } from "../lib/errors";
import type { RevealAnswer } from "../lib/types";
import { clipboardClearMs } from "../shell/clipboard";
import { useVaultStatus } from "../vault/VaultStatusProvider";

export const revealHideMs = 15_000;
export { clipboardClearMs };
const CODE_MARGIN_MS = 400;
const LEAST_LIVE_REMAINDER_MS = 1_500;
const LIVE_DISPLAY_GRACE_MS = 800;

export interface RevealState {
  name: string;
  field?: string;
  value: string;
  expiresAt: number;
  totpPeriod?: number;
  totpExpiresAt?: number;
  otpLiveUntil?: number;
}

export interface CopyState {
  name: string;
  field?: string;
  expiresAt: number;
}

export interface CaptureOverride {
  name: string;
  field?: string;
  action: "reveal" | "copy";
}

export interface RevealCopy {
  reveal: RevealState | null;
  copy: CopyState | null;
  pendingCaptureOverride: CaptureOverride | null;
  onReveal: (name: string, field?: string) => Promise<void>;
  onHide: () => void;
  onCopy: (name: string, field?: string) => Promise<void>;
  onConfirmCaptureOverride: () => Promise<void>;
  cancelCaptureOverride: () => void;
}

const target = (name: string, field?: string) => (field ? `${name}.${field}` : name);

export function revealStateFrom(name: string, field: string | undefined, a: RevealAnswer, now: number): RevealState {
  const totpExpiresAt = a.totp_expires_at !== null && a.totp_expires_at !== undefined ? a.totp_expires_at * 1000 : undefined;
  const otpLiveUntil =
    totpExpiresAt !== undefined && a.otp_live_until !== null && a.otp_live_until !== undefined ? a.otp_live_until * 1000 : undefined;
  let expiresAt = now + revealHideMs;
  if (otpLiveUntil !== undefined && otpLiveUntil > now && totpExpiresAt !== undefined) {
    expiresAt = Math.max(expiresAt, totpExpiresAt + LIVE_DISPLAY_GRACE_MS);
  }
  const state: RevealState = { name, value: a.value ?? "", expiresAt };
  if (field !== undefined) state.field = field;
  if (a.totp_period !== null && a.totp_period !== undefined) state.totpPeriod = a.totp_period;
  if (totpExpiresAt !== undefined) state.totpExpiresAt = totpExpiresAt;
  if (otpLiveUntil !== undefined) state.otpLiveUntil = otpLiveUntil;
  return state;
}

export function useRevealCopy(onError: (text: string | null) => void): RevealCopy {
  const { t } = useI18n();
  const { locked } = useVaultStatus();
  const [reveal, setReveal] = useState<RevealState | null>(null);
  const [copy, setCopy] = useState<CopyState | null>(null);
  const [pending, setPending] = useState<CaptureOverride | null>(null);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The reason the confirmation dialog shows, in the person's language.
  const tRef = useRef(t);
  tRef.current = t;
  const reason = (kind: "reveal" | "copy", name: string, field: string | undefined) =>
    tRef.current(`reveal.reason.${kind}`, { target: target(name, field) });

  const doReveal = useCallback(async (name: string, field: string | undefined, acknowledged: boolean) => {
    const answer = await commandClient.revealSecret(name, reason("reveal", name, field), false, acknowledged, field ?? null);
    if (alive.current) setReveal(revealStateFrom(name, field, answer, Date.now()));
  }, []);

  const doCopy = useCallback(async (name: string, field: string | undefined, acknowledged: boolean) => {
    const answer = await commandClient.revealSecret(name, reason("copy", name, field), true, acknowledged, field ?? null);
    const state: CopyState = { name, expiresAt: Date.now() + clipboardClearMs };
    if (field !== undefined) state.field = field;
    if (alive.current) setCopy(state);
    const count = answer.clipboard_change_count;
    if (count !== null && count !== undefined) {
      // Runs even when the component is gone by then.
      setTimeout(() => {
        commandClient.clearClipboardIfOurs(count).catch(() => {});
      }, clipboardClearMs);
    }
  }, []);

  const attempt = useCallback(async (action: "reveal" | "copy", name: string, field?: string) => {
    onErrorRef.current(null);
    try {
      await (action === "reveal" ? doReveal : doCopy)(name, field, false);
    } catch (e) {
      if (!alive.current) return;
      if (isScreenRecordingError(e)) {
        const o: CaptureOverride = { name, action };
        if (field !== undefined) o.field = field;
        setPending(o);
        return;
      }
      onErrorRef.current(secretErrorMessage(e, t));
    }
  }, [doReveal, doCopy, t]);

  const onReveal = useCallback((name: string, field?: string) => attempt("reveal", name, field), [attempt]);
  const onCopy = useCallback((name: string, field?: string) => attempt("copy", name, field), [attempt]);

  const revealRef = useRef<RevealState | null>(null);
  revealRef.current = reveal;
  const onHide = useCallback(() => {
    const prev = revealRef.current;
    setReveal(null);
    if (prev?.otpLiveUntil !== undefined) commandClient.otpLiveStop().catch(() => {});
  }, []);

  const onConfirmCaptureOverride = useCallback(async () => {
    const o = pending;
    setPending(null);
    if (!o) return;
    try {
      await (o.action === "reveal" ? doReveal : doCopy)(o.name, o.field, true);
    } catch (e) {
      if (alive.current) onErrorRef.current(secretErrorMessage(e, t));
    }
  }, [pending, doReveal, doCopy, t]);

  const cancelCaptureOverride = useCallback(() => setPending(null), []);

  // Hide the value when its time is up.
  useEffect(() => {
    if (!reveal) return;
    const timer = setTimeout(() => setReveal(null), Math.max(0, reveal.expiresAt - Date.now()));
    return () => clearTimeout(timer);
  }, [reveal]);

  // Renew a live one-time code shortly after each code expires.
  useEffect(() => {
    if (!reveal || reveal.otpLiveUntil === undefined || reveal.totpExpiresAt === undefined) return;
    const renewAt = reveal.totpExpiresAt + CODE_MARGIN_MS;
    if (reveal.otpLiveUntil - renewAt < LEAST_LIVE_REMAINDER_MS) return;
    const { name, field } = reveal;
    const timer = setTimeout(() => {
      commandClient.revealSecret(name, reason("reveal", name, field), false, false, field ?? null, true).then(
        (a) => alive.current && setReveal(revealStateFrom(name, field, a, Date.now())),
        () => {},
      );
    }, Math.max(0, renewAt - Date.now()));
    return () => clearTimeout(timer);
  }, [reveal]);

  // The copy state ends when the clipboard is cleared.
  useEffect(() => {
    if (!copy) return;
    const timer = setTimeout(() => setCopy(null), Math.max(0, copy.expiresAt - Date.now()));
    return () => clearTimeout(timer);
  }, [copy]);

  // Locking hides everything at once.
  useEffect(() => {
    if (locked) {
      setReveal(null);
      setPending(null);
    }
  }, [locked]);

  return { reveal, copy, pendingCaptureOverride: pending, onReveal, onHide, onCopy, onConfirmCaptureOverride, cancelCaptureOverride };
}
