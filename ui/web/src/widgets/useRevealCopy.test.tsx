import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { installShell, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { revealStateFrom, useRevealCopy, type RevealCopy } from "./useRevealCopy";

let shell: FakeShell;
let rc: RevealCopy;
const errors: (string | null)[] = [];

function Probe() {
  rc = useRevealCopy((t) => errors.push(t));
  return null;
}

const answer = (extra: object = {}) => ({
  value: "s3cret", clipboard_change_count: null, totp_period: null, totp_expires_at: null, otp_live_until: null, ...extra,
});

async function setup(reveal: (args: Record<string, unknown>) => unknown) {
  shell = installShell({
    vault_status: () => unlockedStatus,
    reveal_secret: reveal,
    otp_live_stop: () => null,
    clear_clipboard_if_ours: () => null,
  });
  render(<I18nProvider><VaultStatusProvider><Probe /></VaultStatusProvider></I18nProvider>);
  await act(async () => {});
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(Date.parse("2026-06-01T00:00:00Z"));
  errors.length = 0;
});
afterEach(() => vi.useRealTimers());

describe("revealStateFrom", () => {
  it("keeps a live code on screen until just past its expiry when that is later than 15 s", () => {
    const now = Date.parse("2026-06-01T00:00:00Z");
    const s = revealStateFrom("n", "otp", { value: "123456", clipboard_change_count: null, totp_period: 30,
      totp_expires_at: now / 1000 + 20, otp_live_until: now / 1000 + 60 }, now);
    expect(s).toEqual({ name: "n", field: "otp", value: "123456", totpPeriod: 30, totpExpiresAt: now + 20_000,
      otpLiveUntil: now + 60_000, expiresAt: now + 20_800 });
    const plain = revealStateFrom("n", undefined, { value: null, clipboard_change_count: null, totp_period: null,
      totp_expires_at: null, otp_live_until: now / 1000 + 60 }, now);
    expect(plain).toEqual({ name: "n", value: "", expiresAt: now + 15_000 });
  });
});

describe("useRevealCopy", () => {
  it("reveals for 15 seconds with its reason, and hiding a plain value stops nothing", async () => {
    await setup(() => answer());
    await act(() => rc.onReveal("db", "password"));
    expect(shell.callsOf("reveal_secret")[0]).toEqual({
      name: "db", reason: "Reveal db.password", copyToClipboard: false, acknowledgedScreenCapture: false, field: "password", liveOnly: false,
    });
    expect(rc.reveal?.value).toBe("s3cret");
    // Async, so that the status polls answer on the way as they would.
    await act(async () => vi.advanceTimersByTimeAsync(14_999));
    expect(rc.reveal).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(rc.reveal).toBeNull();
    await act(() => rc.onReveal("db"));
    act(() => rc.onHide());
    expect(rc.reveal).toBeNull();
    expect(shell.callsOf("otp_live_stop")).toHaveLength(0);
  });

  it("renews a live code 400 ms after each expiry while the window lasts, and stops it when hidden", async () => {
    const t0 = Date.now() / 1000;
    let n = 0;
    await setup(() => {
      n++;
      return answer({ value: `code${n}`, totp_period: 10, totp_expires_at: t0 + 10 * n, otp_live_until: t0 + 40 });
    });
    await act(() => rc.onReveal("gh", "otp"));
    expect(rc.reveal?.value).toBe("code1");
    await act(async () => vi.advanceTimersByTime(10_400));
    expect(rc.reveal?.value).toBe("code2");
    expect(shell.callsOf("reveal_secret")[1]).toMatchObject({ liveOnly: true, acknowledgedScreenCapture: false, field: "otp" });
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(rc.reveal?.value).toBe("code3");
    // The third code expires at +30 s; renewing at 30.4 s leaves 9.6 s of window: renewed again.
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(rc.reveal?.value).toBe("code4");
    // The fourth expires at +40 s, the end of the window: no further renewal.
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(shell.callsOf("reveal_secret")).toHaveLength(4);
    act(() => rc.onHide());
    expect(shell.callsOf("otp_live_stop")).toHaveLength(1);
  });

  it("clears the clipboard 20 seconds after a copy only when the answer has a change count", async () => {
    let count: number | null = 41;
    await setup(() => answer({ value: null, clipboard_change_count: count }));
    await act(() => rc.onCopy("k"));
    expect(shell.callsOf("reveal_secret")[0]).toMatchObject({ reason: "Copy k to clipboard", copyToClipboard: true });
    expect(rc.copy?.name).toBe("k");
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(shell.callsOf("clear_clipboard_if_ours")).toEqual([{ expectedChangeCount: 41 }]);
    expect(rc.copy).toBeNull();
    count = null;
    await act(() => rc.onCopy("k"));
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(shell.callsOf("clear_clipboard_if_ours")).toHaveLength(1);
  });

  it("turns a Touch ID denial into its text and a screen-recording refusal into a pending confirmation", async () => {
    await setup((args) => {
      if (args.name === "denied") throw { code: "biometrics_denied", kind: "daemon", message: "biometric authentication was denied" };
      if (!args.acknowledgedScreenCapture) throw { code: "screen_recording_active", kind: "daemon", message: "recording" };
      return answer();
    });
    await act(() => rc.onReveal("denied"));
    expect(errors).toEqual([null, "System password prompt cancelled."]);
    await act(() => rc.onReveal("x", "f"));
    expect(rc.pendingCaptureOverride).toEqual({ name: "x", field: "f", action: "reveal" });
    expect(rc.reveal).toBeNull();
    await act(() => rc.onConfirmCaptureOverride());
    expect(rc.pendingCaptureOverride).toBeNull();
    expect(rc.reveal?.value).toBe("s3cret");
    expect(shell.callsOf("reveal_secret").at(-1)).toMatchObject({ acknowledgedScreenCapture: true, field: "f" });
  });

  it("says how to get a polkit agent when copy and reveal cannot ask who is there", async () => {
    await setup(() => {
      throw { code: "biometrics_failed", kind: "daemon", message: "local authentication not available: no polkit authentication agent is running in this session" };
    });
    await act(() => rc.onCopy("x"));
    await act(() => rc.onReveal("x"));
    const said = errors.filter((e) => e !== null);
    expect(said).toHaveLength(2);
    for (const text of said) {
      expect(text).toMatch(/needs polkit and an authentication agent.*\(for example “sudo apt install polkitd lxpolkit”\)/);
      expect(text).not.toMatch(/biometrics_failed|local authentication not available/);
    }
  });
});
