// The update dot: what the last update check stored, against the running version.
import { readStored, unstore } from "../lib/storage";

export const UPDATE_AVAILABLE_KEY = "orvanta.updateAvailable";
export const UPDATE_CHECKED_AT_KEY = "orvanta.updateCheckedAt";
export const UPDATE_CHECK_INTERVAL_MS = 24 * 3_600_000;

function components(v: string): number[] | null {
  let s = v.trim();
  if (s.startsWith("v")) s = s.slice(1);
  if (s === "" || s.includes("-") || s.includes("+")) return null;
  const parts = s.split(".");
  if (!parts.every((p) => /^[0-9]+$/.test(p))) return null;
  return parts.map(Number);
}

/** True when `a` is a strictly newer version than `b`; false when either cannot be compared. */
export function isNewerVersion(a: string, b: string): boolean {
  const x = components(a);
  const y = components(b);
  if (!x || !y) return false;
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

/** The stored newer version, if any; a stored version that is not newer is removed. */
export function readUpdateAvailable(runningVersion: string): string | null {
  const stored = readStored(UPDATE_AVAILABLE_KEY);
  if (stored === null) return null;
  if (runningVersion !== "" && !isNewerVersion(stored, runningVersion)) {
    unstore(UPDATE_AVAILABLE_KEY);
    return null;
  }
  return stored;
}

export function lastUpdateCheck(): number {
  const n = Number(readStored(UPDATE_CHECKED_AT_KEY) ?? "0");
  return Number.isFinite(n) ? n : 0;
}
