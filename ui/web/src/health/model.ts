// The pure side of the vault health screen: the loaded data turned into the
// lists the screen shows, twelve counts, one score, and the last visit kept in
// local storage. Nothing here invokes a command.
import { kindTemplate } from "../catalog/kinds";
import { matchesQuery, parseQuery } from "../catalog/query";
import type { FieldKind, SecretKind, SecretMeta } from "../lib/types";
import { daysUntil } from "../widgets/dates";

export type Detector = "identity_in_purpose" | "pii_in_purpose" | "orphan_pair" | "kind_mismatch" | "template_gap";

export interface ByteSpan {
  start: number;
  end: number;
}

export type Fix =
  | { fix: "extract_identity"; field: string; span: ByteSpan; purpose_after: string | null; retype_to: SecretKind | null }
  | { fix: "merge_into"; target: string; field: string; field_kind: FieldKind }
  | { fix: "redact_purpose"; span: ByteSpan; purpose_after: string | null }
  | { fix: "retype"; to: SecretKind }
  | { fix: "collect_field"; field: string; field_kind: FieldKind; label: string };

/** One completeness finding, exactly as the scan command sends it. */
export interface HealthFinding {
  secret: string;
  detector: Detector | string;
  confidence: "low" | "high" | string;
  detail: string;
  fix: Fix;
  [key: string]: unknown;
}

export interface StrengthEntry {
  name: string;
  field: string | null;
  bucket: string;
  entropy_bits: number;
  reuse_group: string | null;
  length: number;
}

export interface StrengthReport {
  checked: number;
  entries: StrengthEntry[];
}

export const detectorOrder: readonly Detector[] = [
  "identity_in_purpose",
  "orphan_pair",
  "kind_mismatch",
  "pii_in_purpose",
  "template_gap",
];

export const healthWeights = {
  highFindings: 18,
  overdue: 13,
  production: 13,
  weak: 9,
  reused: 9,
  breached: 13,
  twofa: 8,
  lowFindings: 5,
  dueSoon: 4,
  unused: 3,
  orphans: 3,
  untagged: 2,
} as const;

export type CountKey = keyof typeof healthWeights;
export type HealthCounts = Record<CountKey, number>;
export const countKeys = Object.keys(healthWeights) as CountKey[];

export interface HealthInput {
  secrets: readonly SecretMeta[];
  findings: readonly HealthFinding[];
  rotation: readonly SecretMeta[];
  spaceMembership: ReadonlySet<string> | null;
  strength: StrengthReport | null;
  breached: Readonly<Record<string, number>> | null;
  now?: number;
}

export interface ReuseGroup {
  group: string;
  entries: StrengthEntry[];
}

export interface ExpiringSecret {
  secret: SecretMeta;
  days: number;
}

export interface BreachedSecret {
  secret: string;
  count: number;
}

export interface HealthModel {
  total: number;
  strengthChecked: number | null;
  findingsByDetector: Map<string, HealthFinding[]>;
  highFindings: number;
  lowFindings: number;
  weak: StrengthEntry[];
  reused: ReuseGroup[];
  overdue: SecretMeta[];
  dueSoon: SecretMeta[];
  expiring: ExpiringSecret[];
  production: SecretMeta[];
  twofa: SecretMeta[];
  unused: SecretMeta[];
  orphans: SecretMeta[];
  untagged: SecretMeta[];
  breached: BreachedSecret[];
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

const PRODUCTION = parseQuery("is:prod -is:protected");
const UNUSED = parseQuery("is:unused");
const ORPHAN = parseQuery("is:orphan");
const UNTAGGED = parseQuery("is:untagged");

const isCodeField = (kind: string) => kind === "totp" || kind === "otp";

/** A login whose kind's template offers a one-time code, without any code field. */
export function missingTwoFactor(s: SecretMeta): boolean {
  if (s.kind !== "login") return false;
  const offers = kindTemplate("login").fields.some((f) => isCodeField(f.kind) || f.slug === "otp");
  if (!offers) return false;
  return !(s.fields ?? []).some((f) => isCodeField(String(f.kind)) || f.name === "otp" || f.name === "totp");
}

function daysRemaining(s: SecretMeta): number | null {
  const d = s.rotation?.days_remaining;
  return typeof d === "number" ? d : null;
}

export function healthModel(input: HealthInput): HealthModel {
  const now = input.now ?? Date.now();
  const { secrets, findings, rotation, spaceMembership, strength, breached } = input;

  const findingsByDetector = new Map<string, HealthFinding[]>(detectorOrder.map((d) => [d, []]));
  let highFindings = 0;
  for (const f of findings) {
    const list = findingsByDetector.get(f.detector);
    if (list) list.push(f);
    else findingsByDetector.set(f.detector, [f]);
    if (f.confidence === "high") highFindings += 1;
  }

  const entries = strength?.entries ?? [];
  const weak = entries
    .filter((e) => e.bucket === "weak")
    .sort((a, b) => a.entropy_bits - b.entropy_bits || byLocale(a.name, b.name));

  const groups = new Map<string, StrengthEntry[]>();
  for (const e of entries) {
    if (!e.reuse_group) continue;
    const list = groups.get(e.reuse_group);
    if (list) list.push(e);
    else groups.set(e.reuse_group, [e]);
  }
  const reused: ReuseGroup[] = [...groups.entries()]
    .filter(([, list]) => list.length >= 2)
    .map(([group, list]) => ({ group, entries: [...list].sort((a, b) => byLocale(a.name, b.name)) }))
    .sort((a, b) => b.entries.length - a.entries.length || byLocale(a.group, b.group));

  const overdue = rotation.filter((s) => (daysRemaining(s) ?? 0) < 0);
  const dueSoon = rotation.filter((s) => {
    const d = daysRemaining(s);
    return d !== null && d >= 0 && d <= 14;
  });

  const expiring: ExpiringSecret[] = [];
  for (const s of secrets) {
    if (s.deleted_at) continue;
    const days = daysUntil(s.expires_at, now);
    if (days !== null && days <= 30) expiring.push({ secret: s, days });
  }
  expiring.sort((a, b) => a.days - b.days || byLocale(a.secret.name, b.secret.name));

  const matching = (q: ReturnType<typeof parseQuery>) => secrets.filter((s) => matchesQuery(s, q, now));

  const breachedList: BreachedSecret[] = breached
    ? Object.entries(breached)
        .filter(([, count]) => typeof count === "number" && count > 0)
        .map(([secret, count]) => ({ secret, count }))
        .sort((a, b) => b.count - a.count || byLocale(a.secret, b.secret))
    : [];

  return {
    total: secrets.length,
    strengthChecked: strength ? strength.checked : null,
    findingsByDetector,
    highFindings,
    lowFindings: findings.length - highFindings,
    weak,
    reused,
    overdue,
    dueSoon,
    expiring,
    production: matching(PRODUCTION),
    twofa: secrets.filter(missingTwoFactor),
    unused: matching(UNUSED),
    orphans: matching(ORPHAN).filter((s) => !spaceMembership || !spaceMembership.has(s.name)),
    untagged: matching(UNTAGGED),
    breached: breachedList,
  };
}

export function healthCounts(m: HealthModel): HealthCounts {
  const reusedNames = new Set(m.reused.flatMap((g) => g.entries.map((e) => e.name)));
  return {
    highFindings: m.highFindings,
    overdue: m.overdue.length,
    production: m.production.length,
    weak: new Set(m.weak.map((e) => e.name)).size,
    reused: reusedNames.size,
    breached: m.breached.length,
    twofa: m.twofa.length,
    lowFindings: m.lowFindings,
    dueSoon: m.dueSoon.length,
    unused: m.unused.length,
    orphans: m.orphans.length,
    untagged: m.untagged.length,
  };
}

/** 100 minus each count's weight scaled by its share of the vault (capped at the whole weight). */
export function healthScore(counts: HealthCounts, total: number): number {
  if (!(total > 0)) return 100;
  let penalty = 0;
  for (const key of countKeys) penalty += healthWeights[key] * Math.min(1, counts[key] / total);
  return Math.min(100, Math.max(0, Math.floor(100 - penalty + 0.5)));
}

// ---------------------------------------------------------------- last visit

export const HEALTH_LAST_VISIT_KEY = "orvanta.health.lastVisit";

export interface HealthSnapshot {
  at: number;
  score: number;
  counts: HealthCounts;
}

export const healthLastVisit = {
  read(): HealthSnapshot | null {
    try {
      const raw = window.localStorage.getItem(HEALTH_LAST_VISIT_KEY);
      if (raw === null) return null;
      const v = JSON.parse(raw) as unknown;
      if (!v || typeof v !== "object") return null;
      const o = v as Record<string, unknown>;
      if (typeof o.at !== "number" || typeof o.score !== "number") return null;
      if (!o.counts || typeof o.counts !== "object") return null;
      const stored = o.counts as Record<string, unknown>;
      const counts = {} as HealthCounts;
      for (const key of countKeys) {
        const n = stored[key];
        counts[key] = typeof n === "number" && Number.isFinite(n) ? n : 0;
      }
      return { at: o.at, score: o.score, counts };
    } catch {
      return null;
    }
  },
  write(snapshot: HealthSnapshot): void {
    try {
      const counts = {} as HealthCounts;
      for (const key of countKeys) counts[key] = snapshot.counts[key];
      window.localStorage.setItem(HEALTH_LAST_VISIT_KEY, JSON.stringify({ at: snapshot.at, score: snapshot.score, counts }));
    } catch {
      // A full or unavailable storage only loses the comparison.
    }
  },
};

export interface VisitDiff {
  scoreDelta: number;
  resolved: number;
  added: number;
}

export function visitDiff(last: HealthSnapshot, current: HealthSnapshot): VisitDiff {
  let resolved = 0;
  let added = 0;
  for (const key of countKeys) {
    const d = current.counts[key] - last.counts[key];
    if (d < 0) resolved -= d;
    else added += d;
  }
  return { scoreDelta: current.score - last.score, resolved, added };
}
