import { describe, expect, it } from "vitest";
import type { SecretMeta } from "../../lib/types";
import { draftsDiffer, draftsFrom, moveDraft, normalizeSlug, planFieldSave, splitCode, type FieldDraft } from "./fieldDrafts";
import { buildInventoryPatch, draftFromInventory } from "./inventoryPatch";
import { cleanTag, copyName, envTone, grantTime, isAllowedPath, isWebUrl, relatedSecrets, segmentWidths } from "./pageLogic";

const base = draftsFrom([
  { name: "username", kind: "text", label: "User" },
  { name: "url", kind: "url" },
  { name: "otp", kind: "totp", label: "2FA" },
]);
const edit = (i: number, p: Partial<FieldDraft>) => base.map((d, j) => (j === i ? { ...d, ...p } : d));

describe("field save plan", () => {
  it.each<[string, FieldDraft[], unknown[]]>([
    ["nothing changed", base, []],
    ["rename and move first: edit, then reorder with the new name", moveDraft(edit(2, { slug: "totp" }), 2, 0), [
      { op: "edit", field: "otp", newName: "totp", newKind: null, newLabel: null, clearLabel: false },
      { op: "reorder", order: ["totp", "username", "url"] },
    ]],
    ["cleared label", edit(0, { label: "  " }), [{ op: "edit", field: "username", newName: null, newKind: null, newLabel: null, clearLabel: true }]],
    ["empty identifier keeps the name", edit(1, { slug: " ", kind: "text" }), [{ op: "edit", field: "url", newName: null, newKind: "text", newLabel: null, clearLabel: false }]],
    ["all but one removed: removals, no reorder", moveDraft(edit(0, { removed: true }).map((d, i) => (i === 1 ? { ...d, removed: true } : d)), 2, 0), [
      { op: "remove", field: "username" }, { op: "remove", field: "url" },
    ]],
  ])("%s", (_, drafts, steps) => {
    expect(planFieldSave(base, drafts)).toEqual(steps);
  });

  it("counts a row dragged back to its place as unchanged", () => {
    expect(draftsDiffer(moveDraft(moveDraft(base, 0, 2), 2, 0), base)).toBe(false);
    expect(draftsDiffer(moveDraft(base, 0, 2), base)).toBe(true);
  });

  it.each([["123456", ["123", "456"]], ["1234567", ["1234", "567"]], ["", ["", ""]]])("splits %s", (code, halves) => {
    expect(splitCode(code)).toEqual(halves);
  });

  it("normalises identifiers", () => {
    expect(normalizeSlug("API Key!")).toBe("api_key_");
  });
});

describe("secret page rules", () => {
  it("picks the first free copy name", () => {
    expect(copyName("API_KEY", new Set(["API_KEY_COPY", "API_KEY_COPY2"]))).toBe("API_KEY_COPY3");
    expect(copyName("A", new Set())).toBe("A_COPY");
    const all = new Set(["A_COPY", ...Array.from({ length: 998 }, (_, i) => `A_COPY${i + 2}`)]);
    expect(copyName("A", all, () => 42)).toBe("A_COPY_42");
  });

  it.each([
    ["https://dash.example.com", true], ["http://x.test/a", true], [" https://x.test ", true],
    ["javascript:alert(1)", false], ["data:text/html,x", false], ["file:///etc/passwd", false], ["dash.example.com", false], ["", false],
  ])("treats %j as a web link: %s", (url, ok) => {
    expect(isWebUrl(url)).toBe(ok);
  });

  it.each([[3700, "1h 1m"], [125, "2m 5s"], [9.8, "9s"], [-4, "0s"], [null, "0s"]])("grant time of %s is %s", (secs, text) => {
    expect(grantTime(secs)).toBe(text);
  });

  it.each([["/srv/app", true], ["~/code", true], ["C:\\work", true], ["d:/x", true], ["relative/dir", false], ["C:work", false]])(
    "path %s allowed: %s", (p, ok) => expect(isAllowedPath(p)).toBe(ok));

  it("applies the add form's tag rule", () => {
    expect(cleanTag("  CI/Deploy ")).toBe("ci/deploy");
    expect(cleanTag("two words")).toBeNull();
    expect(cleanTag("x".repeat(33))).toBeNull();
    expect(cleanTag("#tag")).toBeNull();
  });

  it("sizes timeline segments and colours environments", () => {
    expect(segmentWidths({ ok: 199, denied: 1, error: 0 })).toEqual([100, 2, 0]);
    expect(segmentWidths({ ok: 0, denied: 0, error: 0 })).toEqual([0, 0, 0]);
    expect(["Production", "staging", "pr-preview", "QA", "dev"].map(envTone)).toEqual(["bad", "warn", "warn", "warn", "neutral"]);
  });

  it("relates by client, else project, else provider", () => {
    const me: SecretMeta = { name: "A", kind: "env", inventory: { client: "Acme", project: "p", provider: "aws" } };
    const all: SecretMeta[] = [
      me,
      { name: "B", kind: "env", inventory: { client: " Acme ", provider: "aws" } },
      { name: "C", kind: "env", inventory: { project: "p" } },
      { name: "D", kind: "env", inventory: { provider: "aws" } },
      { name: "E", kind: "env", inventory: { client: "Other" } },
    ];
    expect(relatedSecrets(me, all)).toEqual([{ name: "B", shared: "Acme" }, { name: "C", shared: "p" }, { name: "D", shared: "aws" }]);
  });
});

describe("inventory patch", () => {
  const stored = {
    client: "Acme",
    links: [{ label: "Docs", url: "https://a.test" }],
    usages: [{ platform: "vercel", project_name: "web", env: "prod", url: "https://old.test" }],
    party_links: [{ party_id: "p1", role: "owner", primary: true }, { party_id: "p1", role: "billing", primary: false }],
  };
  const draft = () => draftFromInventory(stored);

  it("sends nothing for an unchanged inventory and trims texts", () => {
    expect(buildInventoryPatch(stored, { ...draft(), client: "  Acme " })).toEqual({});
    expect(buildInventoryPatch(stored, { ...draft(), client: " " })).toEqual({ clear_client: true });
    expect(buildInventoryPatch(stored, { ...draft(), owner: " team " })).toEqual({ owner: "team" });
  });

  it("sends a party that loses one role as a removal with its kept role added back", () => {
    const d = draft();
    d.party_links = d.party_links.filter((l) => l.role !== "billing");
    expect(buildInventoryPatch(stored, d)).toEqual({
      remove_party_link_ids: ["p1"],
      add_party_links: [{ party_id: "p1", role: "owner", primary: true, linked_at: null }],
    });
  });

  it("removes a party once when all its roles go, and adds new roles only", () => {
    expect(buildInventoryPatch(stored, { ...draft(), party_links: [] })).toEqual({ remove_party_link_ids: ["p1"] });
    const d = draft();
    d.party_links.push({ party_id: "p2", role: "contact", primary: false });
    expect(buildInventoryPatch(stored, d)).toEqual({ add_party_links: [{ party_id: "p2", role: "contact", primary: false, linked_at: null }] });
  });

  it("replaces a link or usage re-added under its key with a new address", () => {
    const d = draft();
    d.links = [{ label: "docs", url: "https://b.test" }];
    d.usages = [{ platform: "Vercel", project_name: "web", env: "PROD", url: "https://new.test" }];
    expect(buildInventoryPatch(stored, d)).toEqual({
      remove_usage_keys: ["vercel:web:prod"],
      add_usages: [{ platform: "Vercel", project_name: "web", env: "PROD", url: "https://new.test" }],
      remove_link_labels: ["Docs"],
      add_links: [{ label: "docs", url: "https://b.test" }],
    });
  });

  it("lists removed and new items by key", () => {
    const d = draft();
    d.links = [{ label: "Runbook", url: "https://r.test" }];
    d.usages = [];
    expect(buildInventoryPatch(stored, d)).toEqual({
      remove_usage_keys: ["vercel:web:prod"],
      remove_link_labels: ["Docs"],
      add_links: [{ label: "Runbook", url: "https://r.test" }],
    });
  });
});
