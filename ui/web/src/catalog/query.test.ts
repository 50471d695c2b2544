import { describe, expect, it } from "vitest";
import type { SecretMeta } from "../lib/types";
import { kindBadgeStyles, kindCatalog, kindTemplate } from "./kinds";
import { findProvider, providerCatalog, providerInitials, providerLabel, slugHue } from "./providers";
import { matchesQuery, parseQuery, rankSecrets, unusedFor90Days } from "./query";

const NOW = Date.parse("2026-06-01T00:00:00Z");
const daysAgo = (n: number) => new Date(NOW - n * 86_400_000).toISOString();

const secret = (name: string, extra: Partial<SecretMeta> = {}): SecretMeta => ({ name, kind: "api_key", tags: [], ...extra });

const S = {
  stripeProd: secret("STRIPE_KEY", { env: "prod", tags: ["billing"], inventory: { provider: "stripe", project: "shop" }, last_used_at: daysAgo(1) }),
  login: secret("github-login", { kind: "login", inventory: { provider: "github", usages: [{ platform: "vercel", env: "Production" }] }, fields: [{ name: "username", kind: "text" }] }),
  note: secret("recovery notes", { kind: "secure_note", never_reveal: true, purpose: "lock codes", inventory: { project_ids: ["p1"] } }),
  old: secret("old-token", { kind: "token", tags: ["a"], last_used_at: daysAgo(120), rotation: { interval_days: 30, days_remaining: -2 } }),
};
const all = Object.values(S);
const names = (q: string) => all.filter((s) => matchesQuery(s, parseQuery(q), NOW)).map((s) => s.name);

describe("parseQuery", () => {
  it.each<[string, unknown]>([
    ["stripe", [{ type: "text", term: "stripe", negated: false }]],
    ["is:PROD", [{ type: "flag", flag: "prod", negated: false }]],
    ["is:foo", [{ type: "text", term: "is:foo", negated: false }]],
    ["-tag:old", [{ type: "field", field: "tag", value: "old", negated: true }]],
    ["tag:", [{ type: "text", term: "tag:", negated: false }]],
    [":x", [{ type: "text", term: ":x", negated: false }]],
    ["-", [{ type: "text", term: "-", negated: false }]],
    ['tag:"two words"  x', [{ type: "field", field: "tag", value: "two words", negated: false }, { type: "text", term: "x", negated: false }]],
    ["Kind:Login", [{ type: "field", field: "kind", value: "Login", negated: false }]],
    ["url:https://x", [{ type: "text", term: "url:https://x", negated: false }]],
  ])("%j", (text, clauses) => {
    expect(parseQuery(text).clauses).toEqual(clauses);
  });
});

describe("matchesQuery", () => {
  it.each<[string, string[]]>([
    ["", all.map((s) => s.name)],
    ["stripe", ["STRIPE_KEY"]],
    ["is:prod", ["STRIPE_KEY", "github-login"]],
    ["-is:prod", ["recovery notes", "old-token"]],
    ["is:protected", ["recovery notes"]],
    ["is:unused", ["github-login", "recovery notes", "old-token"]],
    ["is:orphan", ["github-login", "old-token"]],
    ["is:untagged", ["github-login", "recovery notes"]],
    ["is:deployed", ["github-login"]],
    ["is:rotating", ["old-token"]],
    ["kind:login kind:token", ["github-login", "old-token"]],
    ["kind:login stripe", []],
    ["kind:api_key stripe", ["STRIPE_KEY"]],
    ["provider:STRIPE", ["STRIPE_KEY"]],
    ["tag:billing tag:a", ["STRIPE_KEY", "old-token"]],
    ["username", ["github-login"]],
    ['"lock codes"', ["recovery notes"]],
    ["lock codes", ["recovery notes"]],
    ['"codes lock"', []],
    ["shop", ["STRIPE_KEY"]],
    ["project:shop -env:prod", []],
  ])("%j", (q, expected) => {
    expect(names(q)).toEqual(expected);
  });
});

describe("rankSecrets", () => {
  it("puts an exact name, then a prefix, then a word prefix, then a substring", () => {
    const list = [secret("xstripe"), secret("NEW_STRIPE"), secret("STRIPE_KEY"), secret("stripe")];
    expect(rankSecrets(list, "stripe", 10, NOW).map((s) => s.name)).toEqual(["stripe", "STRIPE_KEY", "NEW_STRIPE", "xstripe"]);
  });

  it("without a query lists pinned first, then by last use, then by name; drops deleted and cuts at the limit", () => {
    const list = [
      secret("b", { last_used_at: daysAgo(5) }),
      secret("a", { last_used_at: daysAgo(5) }),
      secret("recent", { last_used_at: daysAgo(1) }),
      secret("pinned", { pinned: true }),
      secret("gone", { deleted_at: daysAgo(1), pinned: true }),
      secret("never", { last_used_at: "not a date" }),
    ];
    expect(rankSecrets(list, "", 10, NOW).map((s) => s.name)).toEqual(["pinned", "recent", "a", "b", "never"]);
    expect(rankSecrets(list, "", 2, NOW).map((s) => s.name)).toEqual(["pinned", "recent"]);
  });

  it("gives the first results of the whole order at any limit, equals in list order", () => {
    // Names that tie on score, pin and last use, and some that differ only in case.
    const list = Array.from({ length: 400 }, (_, i) => secret(i % 7 === 0 ? `key-${i % 5}` : `${i % 3 ? "svc" : "SVC"}_key_${(i * 37) % 101}`, {
      pinned: i % 11 === 0,
      last_used_at: i % 4 === 0 ? daysAgo(i % 9) : undefined,
      deleted_at: i % 13 === 0 ? daysAgo(1) : undefined,
    }));
    for (const query of ["", "key", "svc_key_1", "-svc"]) {
      const whole = rankSecrets(list, query, 100_000, NOW);
      for (const limit of [1, 7, 50, 256, 257]) {
        expect([query, limit, rankSecrets(list, query, limit, NOW)]).toEqual([query, limit, whole.slice(0, limit)]);
      }
    }
  });
});

describe("catalogues", () => {
  it("hold 14 kinds and 57 providers; unknown kinds draw as generic", () => {
    expect(kindCatalog).toHaveLength(14);
    expect(providerCatalog).toHaveLength(57);
    expect(kindTemplate("nope").kind).toBe("generic");
    expect(kindBadgeStyles("nope")).toEqual(kindBadgeStyles("generic"));
    expect(kindBadgeStyles("ssh_key").labelKey).toBe("secrets.badge.kind.ssh_key");
  });

  it("find providers by trimmed lower-case slug", () => {
    expect(findProvider("  Stripe ")?.label).toBe("Stripe");
    expect(providerLabel("my-api")).toBe("my-api");
  });

  it.each([
    ["my-api", "MA"],
    ["stripe", "ST"],
    ["a", "A"],
    ["--", "?"],
    ["google-ai", "GA"],
  ])("initials of %s are %s", (slug, initials) => {
    expect(providerInitials(slug)).toBe(initials);
  });

  it("hashes unknown slugs to a hue", () => {
    let h = 0;
    for (const c of "my-api") h = (h * 31 + c.charCodeAt(0)) % 360;
    expect(slugHue("my-api")).toBe(h);
  });
});

describe("unused for 90 days", () => {
  it("counts from the last use, or from the creation of a secret never used", () => {
    const cases: [Partial<SecretMeta>, boolean][] = [
      [{ created_at: new Date(NOW - 60_000).toISOString() }, false],
      [{ created_at: daysAgo(89) }, false],
      [{ created_at: daysAgo(91) }, true],
      [{ created_at: daysAgo(400), last_used_at: daysAgo(89) }, false],
      [{ created_at: daysAgo(400), last_used_at: daysAgo(91) }, true],
      [{ created_at: "not a date" }, true],
      [{}, true],
    ];
    for (const [dates, unused] of cases) {
      expect([dates, unusedFor90Days(secret("X", dates), NOW)]).toEqual([dates, unused]);
      expect([dates, matchesQuery(secret("X", dates), parseQuery("is:unused"), NOW)]).toEqual([dates, unused]);
    }
  });
});
