import { describe, expect, it } from "vitest";
import type { SecretMeta } from "../lib/types";
import {
  HEALTH_LAST_VISIT_KEY, countKeys, healthCounts, healthLastVisit, healthModel, healthScore, visitDiff,
  type HealthCounts, type HealthFinding, type HealthInput, type StrengthEntry,
} from "./model";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();

/** A secret that appears in none of the lists: tagged, in a project, used lately, not production. */
const quiet = (name: string, extra: Partial<SecretMeta> = {}): SecretMeta => ({
  name, kind: "api_key", tags: ["t"], last_used_at: iso(NOW - DAY), inventory: { project: "p" }, ...extra,
});

const input = (over: Partial<HealthInput> = {}): HealthInput => ({
  secrets: [], findings: [], rotation: [], spaceMembership: null, strength: null, breached: null, now: NOW, ...over,
});

const zero = (): HealthCounts => Object.fromEntries(countKeys.map((k) => [k, 0])) as HealthCounts;

const finding = (secret: string, detector: string, confidence = "high"): HealthFinding => ({
  secret, detector, confidence, detail: "d", fix: { fix: "retype", to: "login" },
});

const entry = (name: string, bits: number, extra: Partial<StrengthEntry> = {}): StrengthEntry => ({
  name, field: null, bucket: "weak", entropy_bits: bits, reuse_group: null, length: 8, ...extra,
});

describe("healthScore", () => {
  it("weighs each count by its share of the vault, capped at the whole weight", () => {
    expect(healthScore(zero(), 0)).toBe(100);
    expect(healthScore({ ...zero(), highFindings: 2 }, 10)).toBe(96);
    expect(healthScore({ ...zero(), highFindings: 10 }, 10)).toBe(82);
    expect(healthScore({ ...zero(), highFindings: 40 }, 10)).toBe(82);
    const all = Object.fromEntries(countKeys.map((k) => [k, 10])) as HealthCounts;
    expect(healthScore(all, 10)).toBe(0);
    // 100 − 2 × 0.25 = 99.5 rounds up.
    expect(healthScore({ ...zero(), untagged: 1 }, 4)).toBe(100);
    expect(healthScore({ ...zero(), untagged: 3 }, 4)).toBe(99);
  });
});

describe("healthModel", () => {
  it("keeps every detector group, even empty, and gives unknown tags their own", () => {
    const m = healthModel(input({ findings: [finding("a", "template_gap", "low"), finding("b", "future_check"), finding("c", "orphan_pair")] }));
    expect([...m.findingsByDetector.keys()]).toEqual([
      "identity_in_purpose", "orphan_pair", "kind_mismatch", "pii_in_purpose", "template_gap", "future_check",
    ]);
    expect(m.findingsByDetector.get("kind_mismatch")).toEqual([]);
    expect(m.highFindings).toBe(2);
    expect(m.lowFindings).toBe(1);
  });

  it("lists weak entries by strength and counts a secret once", () => {
    const m = healthModel(input({
      secrets: [quiet("mail"), quiet("bank")],
      strength: {
        checked: 4,
        entries: [
          entry("mail", 30), entry("mail", 20, { field: "admin" }), entry("bank", 30), entry("ok", 90, { bucket: "strong" }),
        ],
      },
    }));
    expect(m.weak.map((e) => `${e.name}/${e.field ?? ""}`)).toEqual(["mail/admin", "bank/", "mail/"]);
    expect(m.strengthChecked).toBe(4);
    expect(healthCounts(m).weak).toBe(2);
  });

  it("groups reuse of two or more entries, largest group first", () => {
    const m = healthModel(input({
      strength: {
        checked: 6,
        entries: [
          entry("b", 50, { bucket: "ok", reuse_group: "g2" }), entry("a", 50, { bucket: "ok", reuse_group: "g2" }),
          entry("c", 50, { bucket: "ok", reuse_group: "g1" }), entry("d", 50, { bucket: "ok", reuse_group: "g1" }),
          entry("e", 50, { bucket: "ok", reuse_group: "g1" }), entry("f", 50, { bucket: "ok", reuse_group: "alone" }),
          entry("g", 50, { bucket: "ok", reuse_group: "" }), entry("h", 50, { bucket: "ok", reuse_group: "" }),
        ],
      },
    }));
    expect(m.reused.map((g) => [g.group, g.entries.map((e) => e.name)])).toEqual([["g1", ["c", "d", "e"]], ["g2", ["a", "b"]]]);
    expect(healthCounts(m).reused).toBe(5);
  });

  it("splits rotation into overdue and due soon by days remaining", () => {
    const rot = (name: string, days: number | null | undefined): SecretMeta =>
      quiet(name, { rotation: days === undefined ? { interval_days: 30 } : { interval_days: 30, days_remaining: days } });
    const m = healthModel(input({ rotation: [rot("none", undefined), rot("nil", null), rot("today", 0), rot("late", -3), rot("soon", 14), rot("later", 15)] }));
    expect(m.overdue.map((s) => s.name)).toEqual(["late"]);
    expect(m.dueSoon.map((s) => s.name)).toEqual(["today", "soon"]);
  });

  it("lists expiring credentials by days, skipping trashed ones", () => {
    const m = healthModel(input({
      secrets: [
        quiet("b-soon", { expires_at: iso(NOW + 10 * DAY) }), quiet("a-soon", { expires_at: iso(NOW + 10 * DAY) }),
        quiet("gone", { expires_at: iso(NOW - 2 * DAY) }), quiet("far", { expires_at: iso(NOW + 40 * DAY) }),
        quiet("trashed", { expires_at: iso(NOW), deleted_at: iso(NOW) }), quiet("never"),
      ],
    }));
    expect(m.expiring.map((e) => [e.secret.name, e.days])).toEqual([["gone", -2], ["a-soon", 10], ["b-soon", 10]]);
  });

  it("finds production, 2FA, unused, orphan and untagged secrets", () => {
    const secrets = [
      quiet("prod-open", { env: "prod" }),
      quiet("prod-shut", { env: "prod", never_reveal: true }),
      quiet("login-bare", { kind: "login", fields: [{ name: "username", kind: "text" }] }),
      quiet("login-otp", { kind: "login", fields: [{ name: "code", kind: "totp" }] }),
      quiet("login-named", { kind: "login", fields: [{ name: "otp", kind: "text" }] }),
      quiet("stale", { last_used_at: iso(NOW - 120 * DAY) }),
      quiet("loose", { inventory: {} }),
      quiet("spaced", { inventory: {} }),
      quiet("bare", { tags: [] }),
    ];
    const m = healthModel(input({ secrets }));
    expect(m.production.map((s) => s.name)).toEqual(["prod-open"]);
    expect(m.twofa.map((s) => s.name)).toEqual(["login-bare"]);
    expect(m.unused.map((s) => s.name)).toEqual(["stale"]);
    expect(m.orphans.map((s) => s.name)).toEqual(["loose", "spaced"]);
    expect(m.untagged.map((s) => s.name)).toEqual(["bare"]);

    const inSpaces = healthModel(input({ secrets, spaceMembership: new Set(["spaced"]) }));
    expect(inSpaces.orphans.map((s) => s.name)).toEqual(["loose"]);
  });

  it("lists breached secrets by count only when breach counts are given", () => {
    expect(healthModel(input({ breached: null })).breached).toEqual([]);
    const m = healthModel(input({ breached: { b: 5, a: 5, z: 900, clean: 0 } }));
    expect(m.breached).toEqual([{ secret: "z", count: 900 }, { secret: "a", count: 5 }, { secret: "b", count: 5 }]);
    expect(healthCounts(m).breached).toBe(3);
  });
});

describe("last visit", () => {
  it("reads what it wrote, with exactly the twelve counts", () => {
    healthLastVisit.write({ at: 5, score: 70, counts: { ...zero(), weak: 3, extra: 9 } as HealthCounts });
    const stored = JSON.parse(localStorage.getItem(HEALTH_LAST_VISIT_KEY)!);
    expect(Object.keys(stored.counts)).toEqual(countKeys);
    expect(healthLastVisit.read()).toEqual({ at: 5, score: 70, counts: { ...zero(), weak: 3 } });
  });

  it("treats a damaged snapshot as absent and damaged counts as zero", () => {
    const cases: [string | null, boolean][] = [
      [null, false],
      ["not json", false],
      [JSON.stringify({ at: "5", score: 1, counts: {} }), false],
      [JSON.stringify({ at: 5, score: 1 }), false],
      [JSON.stringify({ at: 5, score: 1, counts: { weak: "3", overdue: 2 } }), true],
    ];
    for (const [raw, present] of cases) {
      localStorage.clear();
      if (raw !== null) localStorage.setItem(HEALTH_LAST_VISIT_KEY, raw);
      const read = healthLastVisit.read();
      expect(read !== null).toBe(present);
      if (read) expect(read.counts).toEqual({ ...zero(), overdue: 2 });
    }
  });

  it("sums decreases as resolved and increases as added", () => {
    const last = { at: 0, score: 60, counts: { ...zero(), weak: 3, overdue: 1 } };
    const now = { at: 1, score: 66, counts: { ...zero(), weak: 1, overdue: 2 } };
    expect(visitDiff(last, now)).toEqual({ scoreDelta: 6, resolved: 2, added: 1 });
  });
});
