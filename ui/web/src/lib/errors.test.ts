import { describe, expect, it } from "vitest";
import { translateKey } from "../i18n/messages";
import {
  errorMessage, errorText, failureText, isCommandError, isDaemonDownError, isLockedError, isScreenRecordingError, isTooLargeError, secretErrorMessage, statusErrorKeys,
  unlockErrorMessage,
} from "./errors";

const t = (key: string, params?: Record<string, unknown>) => translateKey("en", key, params);

describe("errorMessage", () => {
  it.each<[string, unknown, string]>([
    ["nothing", undefined, "Unknown error"],
    ["null", null, "Unknown error"],
    ["a text", "plain text", "plain text"],
    ["an Error", new Error("boom"), "boom"],
    ["a command error", { code: "locked", kind: "daemon", message: "vault is locked" }, "locked: vault is locked"],
    ["a message without code", { message: "just this" }, "just this"],
    ["an empty message", { code: "x", message: "" }, '{"code":"x","message":""}'],
    ["an empty object", {}, "Unknown error"],
    ["another object", { a: 1 }, '{"a":1}'],
    ["a number", 42, "Unknown error"],
    ["wrapped Daemon locked", { Daemon: { code: "locked", message: "m" } }, "Vault is locked — unlock on the Status page to continue."],
    ["wrapped Daemon", { Daemon: { code: "not_found", message: "gone" } }, "not_found: gone"],
    ["wrapped Daemon without code", { Daemon: { message: "gone" } }, "gone"],
    ["wrapped NotReachable", { NotReachable: { reason: "io: refused", path: "/tmp/s" } }, "daemon not reachable: io: refused (/tmp/s)"],
    ["wrapped NotReachable bare", { NotReachable: {} }, "daemon not reachable"],
    ["wrapped UnexpectedResponse", { UnexpectedResponse: {} }, "daemon returned an unexpected response"],
    ["wrapped other with message", { Local: { code: "c", message: "local failure" } }, "local failure"],
    ["wrapped other without message", { Keystore: {} }, "Keystore"],
  ])("%s", (_name, value, expected) => {
    expect(errorMessage(value)).toBe(expected);
  });

  it("gives Unknown error for a value whose JSON form cannot be built", () => {
    const cyclic: Record<string, unknown> = { a: 1 };
    cyclic.self = cyclic;
    expect(errorMessage(cyclic)).toBe("Unknown error");
  });
});

describe("error predicates", () => {
  it("recognises the error object only with three texts", () => {
    expect(isCommandError({ code: "a", kind: "daemon", message: "m" })).toBe(true);
    expect(isCommandError({ code: "a", kind: "daemon" })).toBe(false);
    expect(isCommandError("a")).toBe(false);
  });
  it("tells a locked refusal", () => {
    expect(isLockedError({ code: "locked", kind: "daemon", message: "m" })).toBe(true);
    expect(isLockedError({ Daemon: { code: "locked" } })).toBe(true);
    expect(isLockedError({ code: "not_found" })).toBe(false);
    expect(isLockedError("locked")).toBe(false);
  });
  it("tells a screen-recording refusal", () => {
    expect(isScreenRecordingError({ code: "screen_recording_active", kind: "daemon", message: "m" })).toBe(true);
    expect(isScreenRecordingError({ code: "other" })).toBe(false);
  });
});

describe("secretErrorMessage", () => {
  it("turns a Touch ID denial into its own text", () => {
    expect(secretErrorMessage({ code: "biometrics_denied", kind: "daemon", message: "denied" }, t)).toBe("System password prompt cancelled.");
    expect(secretErrorMessage({ code: "not_found", kind: "daemon", message: "no" }, t)).toBe("That is no longer in the vault. Refresh the list to see what is there now.");
  });
});

describe("unlockErrorMessage", () => {
  it.each(Object.entries(statusErrorKeys))("maps %s to its own text", (code, key) => {
    const text = unlockErrorMessage({ code, kind: "daemon", message: "raw" }, t);
    expect(text).toBe(t(key));
    expect(text).not.toBe(key);
  });
  it.each<[string, unknown, string]>([
    ["a cancelled prompt", { code: "cancelled", kind: "biometrics", message: "x" }, "Unlock was cancelled."],
    ["a wrong passphrase", { code: "bad_passphrase", kind: "daemon", message: "x" }, "Wrong passphrase. Try again."],
    ["an unknown code", { code: "weird", kind: "local", message: "odd thing" }, "local: odd thing"],
    ["a text", "plain", "plain"],
    ["an object with a message", { message: "only message" }, "only message"],
    ["anything else", 7, "Unknown error"],
  ])("%s", (_name, value, expected) => {
    expect(unlockErrorMessage(value, t)).toBe(expected);
  });
});

describe("failureText", () => {
  it.each<[string, unknown, string]>([
    ["a text", "shell said no", "shell said no"],
    ["an Error", new Error("render failed"), "render failed"],
    ["an error object", { code: "c", kind: "local", message: "the message" }, "the message"],
    ["anything else", { a: 1 }, '{"a":1}'],
    ["nothing", undefined, "Unknown error"],
  ])("%s", (_name, value, expected) => {
    expect(failureText(value)).toBe(expected);
  });
});

describe("errorText", () => {
  const es = (key: string, params?: Record<string, unknown>) => translateKey("es", key, params);
  it.each<[string, unknown, string]>([
    ["a daemon code", { code: "not_found", kind: "daemon", message: "no such secret" }, "That is no longer in the vault. Refresh the list to see what is there now."],
    ["a daemon out of reach", { code: "daemon_unreachable", kind: "not_reachable", message: "daemon not reachable at /s: io: Connection refused" },
      "Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again."],
    ["a daemon that does not answer", { code: "daemon_not_answering", kind: "not_reachable", message: "no answer within 10 s" },
      "The Orvanta daemon is running but did not answer in time. Restart it with “zelk daemon restart”, then try again."],
    ["a presence check without polkit", { code: "biometrics_failed", kind: "daemon", message: "local authentication not available: polkit is not running" },
      translateKey("en", "error.code.presence_unavailable")],
    ["another failed presence check", { code: "biometrics_failed", kind: "daemon", message: "authentication failed" }, "Orvanta could not confirm that it is you. Try again."],
    ["a code without a text", { code: "brand_new", kind: "local", message: "the disk is full" }, "Something went wrong (the disk is full). Try again."],
    ["a code without a text from the daemon", { code: "brand_new", kind: "daemon", message: "policy" }, "The vault refused this (policy). Try again."],
    ["a plain text rejection", "the dialog could not open", "the dialog could not open"],
    ["a wrapped locked refusal", { Daemon: { code: "locked", message: "m" } }, "The vault is locked. Unlock it, then try again."],
    ["nothing", undefined, "Something went wrong. Try again."],
    ["an empty object", {}, "Something went wrong. Try again."],
  ])("%s", (_name, value, expected) => {
    expect(errorText(value, t)).toBe(expected);
  });

  it("speaks the person's language and never shows the code", () => {
    const text = errorText({ code: "doctor_failed", kind: "daemon", message: "the “zelk” command could not be found — reinstall Orvanta" }, es);
    expect(text).toBe(translateKey("es", "error.code.doctor_failed"));
    expect(text).not.toMatch(/doctor_failed|could not be found/);
    expect(errorText({ code: "biometrics_failed", kind: "daemon", message: "local authentication not available: no polkit authentication agent is running in this session" }, es))
      .toMatch(/agente de autenticación/);
  });

  it("tells a daemon out of reach and a message over the limit by their codes", () => {
    expect(isDaemonDownError({ code: "daemon_not_answering", kind: "not_reachable", message: "m" })).toBe(true);
    expect(isDaemonDownError({ code: "internal", kind: "daemon", message: "m" })).toBe(false);
    expect(isTooLargeError({ code: "reply_too_large", kind: "local", message: "frame too large: 70000000 bytes" })).toBe(true);
    // A request over its limit is the person's to make smaller, not a vault too large to list.
    expect(isTooLargeError({ code: "message_too_large", kind: "local", message: "frame too large: 1048577 bytes" })).toBe(false);
    expect(isTooLargeError({ code: "daemon_unreachable", kind: "not_reachable", message: "frame too large" })).toBe(false);
  });
});
