// Turning a failed command into one line of text for the person.
import { hasMessage } from "../i18n/messages";

export type CommandErrorKind = "not_reachable" | "daemon" | "biometrics" | "keystore" | "unexpected_response" | "local";

export interface CommandError {
  kind: CommandErrorKind | string;
  code: string;
  message: string;
}

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** Error code → message key of the unlock form. */
export const statusErrorKeys: Readonly<Record<string, string>> = {
  bad_passphrase: "status.error.bad_passphrase",
  locked: "status.error.locked",
  not_found: "status.error.not_found",
  already_exists: "status.error.already_exists",
  forbidden: "status.error.forbidden",
  bad_request: "status.error.bad_request",
  version_mismatch: "status.error.version_mismatch",
  internal: "status.error.internal",
  passphrase_required: "status.error.passphrase_required",
  auto_unlock_unavailable: "status.error.auto_unlock_unavailable",
  empty: "status.error.empty",
  unavailable: "status.error.unavailable",
  cancelled: "status.error.cancelled",
  denied: "status.error.denied",
  daemon_unreachable: "status.error.daemon_unreachable",
  daemon_not_answering: "status.error.daemon_not_answering",
  unexpected_response: "status.error.unexpected_response",
  failed: "status.error.failed",
};

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null;
}

function nonEmptyText(v: unknown): v is string {
  return typeof v === "string" && v.length > 0;
}

export function isCommandError(v: unknown): v is CommandError {
  return isObject(v) && typeof v.kind === "string" && typeof v.code === "string" && typeof v.message === "string";
}

function jsonText(v: unknown): string {
  try {
    const s = JSON.stringify(v);
    return s === undefined || s === "{}" ? "Unknown error" : s;
  } catch {
    return "Unknown error";
  }
}

// An error wrapped as a single-key object, {"Daemon": {code, message}} and the
// like, as some sources hand it over.
function wrappedMessage(v: Record<string, unknown>): string | null {
  const keys = Object.keys(v);
  if (keys.length !== 1) return null;
  const key = keys[0];
  const inner = v[key];
  if (!isObject(inner)) return null;
  const code = nonEmptyText(inner.code) ? inner.code : null;
  const message = nonEmptyText(inner.message) ? inner.message : null;
  switch (key) {
    case "Daemon":
      if (message) {
        if (code === "locked") return "Vault is locked — unlock on the Status page to continue.";
        return code ? `${code}: ${message}` : message;
      }
      break;
    case "NotReachable": {
      const reason = nonEmptyText(inner.reason) ? inner.reason : null;
      const path = nonEmptyText(inner.path) ? inner.path : null;
      if (!reason && !path) return "daemon not reachable";
      let s = "daemon not reachable:";
      if (reason) s += ` ${reason}`;
      if (path) s += ` (${path})`;
      return s;
    }
    case "UnexpectedResponse":
      return "daemon returned an unexpected response";
    default:
      if (message) return message;
  }
  return key;
}

/** One line of text for any failure. */
export function errorMessage(v: unknown): string {
  if (v === null || v === undefined) return "Unknown error";
  if (typeof v === "string") return v;
  if (v instanceof Error) return v.message || String(v);
  if (isObject(v)) {
    if (nonEmptyText(v.message)) {
      return nonEmptyText(v.code) ? `${v.code}: ${v.message}` : v.message;
    }
    const wrapped = wrappedMessage(v);
    if (wrapped !== null) return wrapped;
    return jsonText(v);
  }
  return "Unknown error";
}

/** True when the failure is the daemon's "locked" refusal. */
export function isLockedError(v: unknown): boolean {
  if (!isObject(v)) return false;
  if (v.code === "locked") return true;
  const inner = v.Daemon;
  return isObject(inner) && inner.code === "locked";
}

// How every failed presence check that cannot be made on this machine (no
// polkit, no authentication agent) starts its message.
const PRESENCE_UNAVAILABLE = "local authentication not available";

/** The code whose text shows a failure: a presence check that cannot be made here has one of its own. */
function shownCode(code: string, message: string): string {
  if (code === "biometrics_failed" && message.startsWith(PRESENCE_UNAVAILABLE)) return "presence_unavailable";
  return code;
}

/** The message key of an error code's text, or null for a code without one. */
export function errorCodeKey(code: string): string | null {
  const key = `error.code.${code}`;
  return hasMessage(key) ? key : null;
}

/**
 * The person's text for any failure, in their language: a command error's
 * code gives its own text, which says what to do; a code without one gives
 * its kind's text around the message. A plain text rejection is shown as it
 * stands.
 */
export function errorText(v: unknown, t: Translate): string {
  if (v === null || v === undefined) return t("error.unknown");
  if (typeof v === "string") return v.length > 0 ? v : t("error.unknown");
  if (isObject(v) && typeof v.code === "string") {
    const message = typeof v.message === "string" ? v.message : "";
    const key = errorCodeKey(shownCode(v.code, message));
    if (key) return t(key);
    if (nonEmptyText(message)) {
      const kindKey = typeof v.kind === "string" ? `error.kind.${v.kind}` : "";
      return t(hasMessage(kindKey) ? kindKey : "error.kind.local", { detail: message });
    }
  }
  if (isLockedError(v)) return t("error.code.locked");
  const text = errorMessage(v);
  return text === "Unknown error" ? t("error.unknown") : text;
}

/** True when the failure is the daemon being out of reach or not answering. */
export function isDaemonDownError(v: unknown): boolean {
  return isCommandError(v) && v.kind === "not_reachable";
}

/** True when the daemon's reply was over the length this app reads at once. */
export function isTooLargeError(v: unknown): boolean {
  return isObject(v) && v.code === "reply_too_large";
}

/** Why the list of secrets could not be read: a vault too large to be sent at once says so and what to do. */
export function listFailureText(v: unknown, t: Translate): string {
  return isTooLargeError(v) ? t("secrets.workspace.error.tooLarge") : errorText(v, t);
}

/** Error text for the reveal, copy, edit and delete paths of secrets. */
export function secretErrorMessage(v: unknown, t: Translate): string {
  if (isObject(v) && v.code === "biometrics_denied") return t("secrets.error.touchIdCancelled");
  return errorText(v, t);
}

/** Error text of the unlock form. */
export function unlockErrorMessage(v: unknown, t: Translate): string {
  if (isCommandError(v)) {
    const key = statusErrorKeys[v.code];
    return key ? t(key) : `${v.kind}: ${v.message}`;
  }
  if (typeof v === "string") return v;
  if (isObject(v) && nonEmptyText(v.message)) return v.message;
  if (v instanceof Error && v.message) return v.message;
  return t("status.error.unknown");
}

/** A failure as it stands: the text itself, its message, or its JSON form. */
export function failureText(v: unknown): string {
  if (typeof v === "string") return v;
  if (isObject(v) && typeof v.message === "string") return v.message;
  return jsonText(v);
}

/** The reveal command's refusal while a display is being captured. */
export function isScreenRecordingError(v: unknown): boolean {
  return isObject(v) && v.code === "screen_recording_active";
}
