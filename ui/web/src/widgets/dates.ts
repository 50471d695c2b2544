// Date texts in the effective locale.

const DAY_MS = 86_400_000;

function parse(ts: string | null | undefined): number | null {
  if (ts === null || ts === undefined || ts === "") return null;
  const ms = Date.parse(ts);
  return Number.isNaN(ms) ? null : ms;
}

// The formatters, made once per locale and style: making one costs far more
// than a format, and a list of entries formats a date per row at every render.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();

function dateFormat(locale: string, withTime: boolean): Intl.DateTimeFormat {
  const key = `${withTime ? "t" : "d"}|${locale}`;
  let f = dateFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, withTime ? { dateStyle: "medium", timeStyle: "short" } : { dateStyle: "medium" });
    dateFormats.set(key, f);
  }
  return f;
}

function relativeFormat(locale: string): Intl.RelativeTimeFormat {
  let f = relativeFormats.get(locale);
  if (!f) {
    f = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
    relativeFormats.set(locale, f);
  }
  return f;
}

export function formatDateTime(ts: string, locale: string): string {
  const ms = parse(ts);
  if (ms === null) return ts;
  return dateFormat(locale, true).format(ms);
}

export function formatDate(ts: string, locale: string): string {
  const ms = parse(ts);
  if (ms === null) return ts;
  return dateFormat(locale, false).format(ms);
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
  return relativeFormat(locale).format(value === 0 ? 0 : value, unit);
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
