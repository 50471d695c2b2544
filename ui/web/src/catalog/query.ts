// The search language of every secret search: free words, field clauses
// (provider:stripe), flags (is:prod), negation (-tag:old) and quoted phrases.
import type { Locale } from "../i18n/messages";
import { textCollator } from "../lib/collate";
import type { SecretMeta } from "../lib/types";

export const QUERY_FLAGS = ["protected", "prod", "unused", "orphan", "untagged", "deployed", "rotating"] as const;
export const QUERY_FIELDS = ["name", "project", "provider", "client", "owner", "tag", "env", "tier", "kind"] as const;
export type QueryFlag = (typeof QUERY_FLAGS)[number];
export type QueryField = (typeof QUERY_FIELDS)[number];

export type Clause =
  | { type: "text"; term: string; negated: boolean }
  | { type: "field"; field: QueryField; value: string; negated: boolean }
  | { type: "flag"; flag: QueryFlag; negated: boolean };

export interface ParsedQuery {
  clauses: Clause[];
}

const UNUSED_AFTER_MS = 90 * 24 * 3_600_000;

/**
 * Whether a secret has gone unused for more than 90 days at `now`: since its
 * last use, or, never used, since it was created (a secret added a minute
 * ago is not unused). A secret with neither date counts as unused.
 */
export function unusedFor90Days(s: SecretMeta, now: number): boolean {
  const since = Date.parse(s.last_used_at || s.created_at || "");
  return Number.isNaN(since) || now - since > UNUSED_AFTER_MS;
}

function tokenize(text: string): string[] {
  const tokens: string[] = [];
  let current = "";
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
    } else if (!quoted && /\s/.test(ch)) {
      if (current) tokens.push(current);
      current = "";
    } else {
      current += ch;
    }
  }
  if (current) tokens.push(current);
  return tokens;
}

export function parseQuery(text: string): ParsedQuery {
  const clauses: Clause[] = [];
  for (let token of tokenize(text)) {
    let negated = false;
    if (token.length > 1 && token.startsWith("-")) {
      negated = true;
      token = token.slice(1);
    }
    const colon = token.indexOf(":", 1);
    if (colon > 0) {
      const key = token.slice(0, colon).toLowerCase();
      const value = token.slice(colon + 1);
      const flag = value.toLowerCase();
      if (key === "is" && (QUERY_FLAGS as readonly string[]).includes(flag)) {
        clauses.push({ type: "flag", flag: flag as QueryFlag, negated });
        continue;
      }
      if ((QUERY_FIELDS as readonly string[]).includes(key) && value.length > 0) {
        clauses.push({ type: "field", field: key as QueryField, value, negated });
        continue;
      }
    }
    clauses.push({ type: "text", term: token, negated });
  }
  return { clauses };
}

const lower = (v: string | null | undefined) => (v ?? "").toLowerCase();

// A loaded secret record is never changed in place (a reload brings new
// records), so its searchable text is worked out once per record.
const haystacks = new WeakMap<SecretMeta, string>();

/** A secret's searchable text: worked out once per record and kept. */
export function haystack(s: SecretMeta): string {
  let text = haystacks.get(s);
  if (text === undefined) {
    const inv = s.inventory ?? {};
    text = [
      s.name, s.scope ?? "", s.purpose ?? "", s.kind, (s.tags ?? []).join(" "),
      inv.provider ?? "", inv.client ?? "", inv.project ?? "", ...(s.fields ?? []).map((f) => f.name),
    ].join(" ").toLowerCase();
    haystacks.set(s, text);
  }
  return text;
}

function fieldValues(s: SecretMeta, field: QueryField): (string | null | undefined)[] {
  const inv = s.inventory ?? {};
  switch (field) {
    case "name": return [s.name];
    case "project": return [inv.project];
    case "provider": return [inv.provider];
    case "client": return [inv.client];
    case "owner": return [inv.owner];
    case "tag": return s.tags ?? [];
    case "env": return [s.env];
    case "tier": return [s.tier];
    case "kind": return [s.kind];
  }
}

function hasFlag(s: SecretMeta, flag: QueryFlag, now: number): boolean {
  const inv = s.inventory ?? {};
  switch (flag) {
    case "protected":
      return s.never_reveal === true;
    case "prod":
      return s.env === "prod" || (inv.usages ?? []).some((u) => lower(u.env).includes("prod"));
    case "unused":
      return unusedFor90Days(s, now);
    case "orphan":
      return (inv.project_ids ?? []).length === 0 && (inv.project ?? "").trim() === "";
    case "untagged":
      return (s.tags ?? []).length === 0;
    case "deployed":
      return (inv.usages ?? []).length > 0;
    case "rotating":
      return s.rotation !== null && s.rotation !== undefined;
  }
}

function groupKey(c: Clause): string {
  switch (c.type) {
    case "text": return `text:${c.term}`;
    case "field": return `field:${c.field}`;
    case "flag": return `flag:${c.flag}`;
  }
}

/**
 * A query turned into a test of one secret, for running over many: a negated
 * clause that matches rejects; the positive clauses must match in every group
 * (one group per free word, per field and per flag), at least once within it.
 */
/**
 * The query as one test of a secret. A caller that already holds the
 * secret's searchable text (`haystack(s)`) may pass it as `text`.
 */
export function compileQuery(q: ParsedQuery, now: number = Date.now()): (s: SecretMeta, text?: string) => boolean {
  const groups = new Map<string, number>();
  const steps = q.clauses.map((c) => {
    let group = -1;
    if (!c.negated) {
      const key = groupKey(c);
      group = groups.get(key) ?? groups.size;
      groups.set(key, group);
    }
    const term = c.type === "text" ? c.term.toLowerCase() : c.type === "field" ? c.value.toLowerCase() : "";
    return { c, group, term };
  });
  const hit = new Uint8Array(groups.size);
  return (s, text) => {
    hit.fill(0);
    for (let i = 0; i < steps.length; i += 1) {
      const { c, group, term } = steps[i];
      let ok: boolean;
      if (c.type === "text") ok = (text ?? haystack(s)).includes(term);
      else if (c.type === "field") ok = fieldValues(s, c.field).some((v) => v !== null && v !== undefined && v.toLowerCase() === term);
      else ok = hasFlag(s, c.flag, now);
      if (group < 0) {
        if (ok) return false;
      } else if (ok) {
        hit[group] = 1;
      }
    }
    for (let g = 0; g < hit.length; g += 1) if (hit[g] === 0) return false;
    return true;
  };
}

export function matchesQuery(s: SecretMeta, q: ParsedQuery, now: number = Date.now()): boolean {
  return compileQuery(q, now)(s);
}

/** The first positive free word of a query, lower-cased, or "". */
export function firstTextTerm(q: ParsedQuery): string {
  for (const c of q.clauses) if (c.type === "text" && !c.negated) return c.term.toLowerCase();
  return "";
}

function nameScore(name: string, term: string): number {
  if (!term) return 0;
  const n = name.toLowerCase();
  if (n === term) return 4;
  if (n.startsWith(term)) return 3;
  if (n.split(/[^a-z0-9]+/).some((w) => w.length > 0 && w.startsWith(term))) return 2;
  if (n.includes(term)) return 1;
  return 0;
}

function lastUsed(s: SecretMeta): number {
  if (!s.last_used_at) return 0;
  const t = Date.parse(s.last_used_at);
  return Number.isNaN(t) ? 0 : t;
}

interface Ranked {
  s: SecretMeta;
  score: number;
  pinned: number;
  used: number;
}

// Past this many results, one sort of every match costs less than keeping
// the best ones in order as they come.
const KEPT_IN_ORDER = 256;

/**
 * Quick-search order: name score, pinned, last use, then name. Only the first
 * `limit` are wanted: they are kept in order as the matches come, so that a
 * match that does not beat the last of them costs a few comparisons of
 * numbers, and a vault of tens of thousands of secrets is not sorted whole at
 * every key.
 */
export function rankSecrets(list: readonly SecretMeta[], query: string, limit: number, now: number = Date.now(), locale: Locale = "en"): SecretMeta[] {
  if (limit <= 0) return [];
  const collator = textCollator(locale);
  const q = parseQuery(query);
  const term = firstTextTerm(q);
  const test = compileQuery(q, now);
  const order = (a: Ranked, b: Ranked) =>
    b.score - a.score || b.pinned - a.pinned || b.used - a.used || collator.compare(a.s.name, b.s.name);
  const rank = (s: SecretMeta): Ranked => ({ s, score: nameScore(s.name, term), pinned: s.pinned === true ? 1 : 0, used: lastUsed(s) });
  if (limit > KEPT_IN_ORDER) {
    const scored = list.filter((s) => !s.deleted_at && test(s)).map(rank);
    scored.sort(order);
    return scored.slice(0, limit).map((x) => x.s);
  }
  // The best so far, best first; among equals, list order (as a stable sort).
  const best: Ranked[] = [];
  for (const s of list) {
    if (s.deleted_at || !test(s)) continue;
    const x = rank(s);
    if (best.length === limit && order(x, best[best.length - 1]) >= 0) continue;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (order(x, best[mid]) < 0) hi = mid;
      else lo = mid + 1;
    }
    best.splice(lo, 0, x);
    if (best.length > limit) best.pop();
  }
  return best.map((x) => x.s);
}
