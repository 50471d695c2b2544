// The pure rules of the secret page and its cards.
import type { SecretInventory, SecretMeta } from "../../lib/types";

/** A tag: 1 to 32 of lower-case letters, digits, "-", "_", "/" and "." — the add form's rule. */
export const TAG_RULE = /^[a-z0-9\-_/.]{1,32}$/;

/** The tag as typed, trimmed and lower-cased, or null when it breaks the tag rule. */
export function cleanTag(text: string): string | null {
  const tag = text.trim().toLowerCase();
  return TAG_RULE.test(tag) ? tag : null;
}

/** The first free copy name: NAME_COPY, NAME_COPY2 … NAME_COPY999, else one stamped with the time. */
export function copyName(name: string, taken: ReadonlySet<string>, now: () => number = Date.now): string {
  const base = `${name}_COPY`;
  if (!taken.has(base)) return base;
  for (let i = 2; i <= 999; i++) if (!taken.has(`${base}${i}`)) return `${base}${i}`;
  return `${base}_${now()}`;
}

/** True for an address that may be opened as a link: http or https only. */
export function isWebUrl(text: string | null | undefined): boolean {
  if (!text) return false;
  try {
    const u = new URL(text.trim());
    return u.protocol === "http:" || u.protocol === "https:";
  } catch {
    return false;
  }
}

const filled = (v: string | null | undefined) => (v ?? "").trim() !== "";

export function inventoryEmpty(inv: SecretInventory | undefined): boolean {
  if (!inv) return true;
  return ![inv.provider, inv.provider_account, inv.client, inv.project, inv.owner, inv.dashboard_url, inv.runbook_url].some(filled)
    && (inv.usages ?? []).length === 0 && (inv.links ?? []).length === 0;
}

export type Tone = "bad" | "warn" | "neutral";

export function envTone(env: string): Tone {
  const e = env.toLowerCase();
  if (e.includes("prod")) return "bad";
  if (["stag", "preview", "qa", "test"].some((w) => e.includes(w))) return "warn";
  return "neutral";
}

/** Per cent widths of the ok, denied and error segments: rounded, at least 2 for a non-zero count. */
export function segmentWidths(c: { ok: number; denied: number; error: number }): [number, number, number] {
  const total = c.ok + c.denied + c.error;
  const w = (n: number) => (n <= 0 || total <= 0 ? 0 : Math.max(2, Math.round((n / total) * 100)));
  return [w(c.ok), w(c.denied), w(c.error)];
}

export interface Related {
  name: string;
  shared: string;
}

/** Other secrets sharing the client, else the project, else the provider: at most 8, in list order. */
export function relatedSecrets(secret: SecretMeta, all: readonly SecretMeta[]): Related[] {
  const mine = secret.inventory ?? {};
  const keys: (keyof SecretInventory)[] = ["client", "project", "provider"];
  const out: Related[] = [];
  for (const other of all) {
    if (other.name === secret.name) continue;
    const theirs = other.inventory ?? {};
    for (const k of keys) {
      const a = String(mine[k] ?? "").trim();
      if (a !== "" && a === String(theirs[k] ?? "").trim()) {
        out.push({ name: other.name, shared: a });
        break;
      }
    }
    if (out.length >= 8) break;
  }
  return out;
}

/** Seconds left as "1h 1m", "2m 5s" or "9s". */
export function grantTime(secs: number | null | undefined): string {
  const s = Math.max(0, Math.floor(secs ?? 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

/** An absolute path, one starting with "~", or a drive path such as C:\ or D:/. */
export function isAllowedPath(text: string): boolean {
  return /^(\/|~|[A-Za-z]:[\\/])/.test(text.trim());
}
