// Date texts in the effective locale.

const DAY_MS = 86_400_000;

function parse(ts: string | null | undefined): number | null {
  if (ts === null || ts === undefined || ts === "") return null;
  const ms = Date.parse(ts);
  return Number.isNaN(ms) ? null : ms;
}

export function formatDateTime(ts: string, locale: string): string {
  const ms = parse(ts);
  if (ms === null) return ts;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(ms);
}

export function formatDate(ts: string, locale: string): string {
  const ms = parse(ts);
  if (ms === null) return ts;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium" }).format(ms);
}

const STEPS: [limitSecs: number, divisor: number, unit: Intl.RelativeTimeFormatUnit][] = [
  [60, 1, "second"],
  [3_600, 60, "minute"],
  [86_400, 3_600, "hour"],
  [2_592_000, 86_400, "day"],
  [31_536_000, 2_592_000, "month"],
  [Infinity, 31_536_000, "year"],
];

export function formatRelative(ts: string, locale: string, now: number = Date.now()): string {
  const ms = parse(ts);
  if (ms === null) return ts;
  const secs = (ms - now) / 1000;
  const abs = Math.abs(secs);
  const [, divisor, unit] = STEPS.find(([limit]) => abs < limit)!;
  // Halves round away from zero, so 90 seconds ago reads as two minutes ago.
  const value = Math.sign(secs) * Math.round(abs / divisor);
  return new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(value === 0 ? 0 : value, unit);
}

export function daysUntil(ts: string | null | undefined, now: number = Date.now()): number | null {
  const ms = parse(ts);
  if (ms === null) return null;
  return Math.trunc((ms - now) / DAY_MS);
}

export function expiringSoon(ts: string | null | undefined, now: number = Date.now()): { days: number } | null {
  const days = daysUntil(ts, now);
  return days !== null && days <= 30 ? { days } : null;
}
