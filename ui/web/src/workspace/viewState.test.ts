import { describe, expect, it } from "vitest";
import type { SecretMeta } from "../lib/types";
import {
  addressQuery, countFacets, defaultView, filterContext, filterSecrets, groupSecrets, initialView, railSpaces, smartCounts,
  sortSecrets, validSpaceIds, viewReducer, type SpaceEntry, type ViewState,
} from "./viewState";

const NOW = Date.parse("2026-06-01T00:00:00Z");
const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();

const s = (name: string, extra: Partial<SecretMeta> = {}): SecretMeta => ({ name, kind: "api_key", tags: [], ...extra });
const space = (id: string, name: string, members: string[], include: string[] = []): SpaceEntry => ({
  space: { id, name, include } as SpaceEntry["space"], members,
});

describe("viewReducer", () => {
  const base = defaultView();

  it("returns the same state for actions that change nothing", () => {
    const cases: Parameters<typeof viewReducer>[1][] = [
      { type: "setSpace", space: "all" },
      { type: "setGroupBy", axis: "kind" },
      { type: "setProject", projectId: null },
      { type: "setSmartView", view: null },
      { type: "setActive", name: null },
      { type: "clearSelection" },
      { type: "clearFacets" },
      { type: "pruneMissing", present: new Set(), spaces: new Set(["all"]) },
    ];
    for (const a of cases) expect([a.type, viewReducer(base, a) === base]).toEqual([a.type, true]);
    expect(viewReducer(base, { type: "setQuery", query: "" })).not.toBe(base);
  });

  it("flips the sort on the same column and starts another ascending", () => {
    const desc = viewReducer(base, { type: "setSort", col: "name" });
    expect(desc.sort).toEqual({ col: "name", dir: "desc" });
    expect(viewReducer(desc, { type: "setSort", col: "kind" }).sort).toEqual({ col: "kind", dir: "asc" });
  });

  it("clears facets and the query together, toggles facets and groups", () => {
    let v = viewReducer(base, { type: "toggleFacet", cat: "env", value: "prod" });
    v = viewReducer(v, { type: "setQuery", query: "stripe" });
    expect([...v.facetFilters.env]).toEqual(["prod"]);
    v = viewReducer(v, { type: "clearFacets" });
    expect(v.facetFilters.env.size).toBe(0);
    expect(v.query).toBe("");
    v = viewReducer(viewReducer(v, { type: "toggleCollapsed", key: "x" }), { type: "toggleCollapsed", key: "x" });
    expect(v.collapsedGroups.size).toBe(0);
  });

  it("empties the selection when select mode ends, and keeps the pick order", () => {
    let v = viewReducer(base, { type: "toggleSelectMode" });
    for (const n of ["c", "a", "b"]) v = viewReducer(v, { type: "toggleSelected", name: n });
    expect([...v.selected]).toEqual(["c", "a", "b"]);
    v = viewReducer(v, { type: "toggleSelectMode" });
    expect(v.selectMode).toBe(false);
    expect(v.selected.size).toBe(0);
  });

  it("prunes missing names and resets an unknown space", () => {
    let v: ViewState = { ...base, space: "space:gone", activeName: "old", selected: new Set(["old", "kept"]) };
    v = viewReducer(v, { type: "pruneMissing", present: new Set(["kept"]), spaces: new Set(["all"]) });
    expect(v.activeName).toBeNull();
    expect([...v.selected]).toEqual(["kept"]);
    expect(v.space).toBe("all");
  });
});

describe("initial view and persistence", () => {
  it("reads the session's stored part and the address, ignoring invalid values", () => {
    const session = JSON.stringify({ facetFilters: { env: ["prod", 3], tags: ["ci"] }, sort: { col: "size", dir: "desc" }, collapsedGroups: ["x", null] });
    const v = initialView(session, "space=client:&group=tags&view=production&q=stripe&sel=A&project=%20");
    expect(v.space).toBe("all");
    expect(v.groupBy).toBe("kind");
    expect(v.smartView).toBe("production");
    expect(v.query).toBe("stripe");
    expect(v.activeName).toBe("A");
    expect(v.projectId).toBeNull();
    expect(v.sort).toEqual({ col: "name", dir: "desc" });
    expect([...v.facetFilters.env]).toEqual(["prod"]);
    expect([...v.collapsedGroups]).toEqual(["x"]);
    expect(initialView("{not json", "space=personal").space).toBe("personal");
  });

  it("writes the address's keys in their order, leaving out defaults", () => {
    const v: ViewState = { ...defaultView(), space: "space:s1", groupBy: "client", projectId: "p1", smartView: "protected", query: "  a b ", activeName: "X" };
    expect(addressQuery(v)).toBe("space=space%3As1&group=client&project=p1&view=protected&q=a+b&sel=X");
    expect(addressQuery(defaultView())).toBe("");
  });
});

describe("filtering and counts", () => {
  const list: SecretMeta[] = [
    s("PROD_DB", { env: "prod", kind: "database", tags: ["db"], inventory: { client: "Acme  Corp", provider: "aws", project_ids: [" P1 "] } }),
    s("PREPROD", { inventory: { usages: [{ platform: "vercel", env: "PreProd" }] }, last_used_at: iso(NOW - 90 * DAY) }),
    s("OLD", { last_used_at: iso(NOW - 91 * DAY), never_reveal: true, tags: ["x"] }),
    s("ROT", { rotation: { interval_days: 30, days_remaining: -1 }, last_used_at: iso(NOW), tags: ["y"], inventory: { client: "acme corp" } }),
  ];
  const ctx = (v: Partial<ViewState>, stored: SpaceEntry[] = []) => filterContext({ ...defaultView(), ...v }, stored, NOW);
  const names = (v: Partial<ViewState>, stored: SpaceEntry[] = []) => filterSecrets(list, ctx(v, stored)).map((x) => x.name);

  it("filters by space: client key, personal, stored members, unknown stored space", () => {
    const stored = [space("s1", "Team", ["OLD", "ROT"])];
    expect(names({ space: "client:acme-corp" })).toEqual(["PROD_DB", "ROT"]);
    expect(names({ space: "personal" })).toEqual(["PREPROD", "OLD"]);
    expect(names({ space: "space:s1" }, stored)).toEqual(["OLD", "ROT"]);
    expect(names({ space: "space:nope" }, stored)).toEqual([]);
    // A stored space does not hide the derived ones from the address.
    expect(names({ space: "personal" }, stored)).toEqual(["PREPROD", "OLD"]);
  });

  it("applies smart views at their edges", () => {
    expect(names({ smartView: "production" })).toEqual(["PROD_DB", "PREPROD"]);
    expect(names({ smartView: "unused_90d" })).toEqual(["PROD_DB", "OLD"]);
    // Added a minute ago and never used since: not unused.
    const fresh = s("NEW", { created_at: iso(NOW - 60_000) });
    expect(filterSecrets([fresh], ctx({ smartView: "unused_90d" }))).toEqual([]);
    expect(names({ smartView: "rotation_overdue" })).toEqual(["ROT"]);
    expect(names({ smartView: "protected" })).toEqual(["OLD"]);
    expect(names({ smartView: "untagged" })).toEqual(["PREPROD"]);
  });

  it("filters by project id trimmed and case-blind, by facets and by the query", () => {
    expect(names({ projectId: "p1" })).toEqual(["PROD_DB"]);
    expect(names({ facetFilters: { ...defaultView().facetFilters, tags: new Set(["x", "y"]) } })).toEqual(["OLD", "ROT"]);
    expect(names({ query: "env:prod" })).toEqual(["PROD_DB"]);
  });

  it("counts smart views without their own choice and facets without their own category", () => {
    const c = ctx({ smartView: "protected", facetFilters: { ...defaultView().facetFilters, tags: new Set(["x"]) } });
    expect(smartCounts(list, c)).toEqual({ rotation_overdue: 0, production: 0, protected: 1, unused_90d: 1, untagged: 0 });
    const f = countFacets(list, c);
    expect([...f.tags.entries()]).toEqual([["x", 1]]);
    expect(f.kind.get("api_key")).toBe(1);
  });
});

describe("grouping and sorting", () => {
  it("puts the group without value last and sorts groups case- and accent-blind", () => {
    const list = [s("a", { inventory: { client: "zeta" } }), s("b"), s("c", { inventory: { client: "Émile" } }), s("d", { inventory: { client: "alpha" } })];
    const groups = groupSecrets(list, "client", { col: "name", dir: "asc" });
    expect(groups.map((g) => [g.key, g.label])).toEqual([["alpha", "alpha"], ["Émile", "Émile"], ["zeta", "zeta"], ["", null]]);
    expect(groupSecrets([], "none", { col: "name", dir: "asc" })).toEqual([]);
  });

  it("sorts absent values last in both directions and numbers numerically", () => {
    const list = [s("a", { last_used_at: null }), s("b", { last_used_at: "2026-01-02" }), s("c", { last_used_at: "2026-01-01" })];
    expect(sortSecrets(list, { col: "lastUsed", dir: "asc" }).map((x) => x.name)).toEqual(["c", "b", "a"]);
    expect(sortSecrets(list, { col: "lastUsed", dir: "desc" }).map((x) => x.name)).toEqual(["b", "c", "a"]);
    const rot = [s("x", { rotation: { interval_days: 1, days_remaining: 10 } }), s("y", { rotation: { interval_days: 1, days_remaining: 9 } }), s("z")];
    expect(sortSecrets(rot, { col: "rotation", dir: "asc" }).map((x) => x.name)).toEqual(["y", "x", "z"]);
  });

  it("sorts names in the application's language, whatever the process locale", () => {
    // Code-point order (what a C locale gives) would put every capital first.
    const list = ["SENDGRID_API_KEY", "anthropic-api-key", "Ñandú", "nube", "Ábaco"].map((n) => s(n));
    const names = (locale: "en" | "es") => sortSecrets(list, { col: "name", dir: "asc" }, locale).map((x) => x.name);
    expect(names("en")).toEqual(["Ábaco", "anthropic-api-key", "Ñandú", "nube", "SENDGRID_API_KEY"]);
    // Spanish reads ñ as a letter of its own, after n.
    expect(names("es")).toEqual(["Ábaco", "anthropic-api-key", "nube", "Ñandú", "SENDGRID_API_KEY"]);
    expect(groupSecrets(list, "none", { col: "name", dir: "desc" }, "es")[0].secrets.map((x) => x.name))
      .toEqual(["SENDGRID_API_KEY", "Ñandú", "nube", "anthropic-api-key", "Ábaco"]);
  });
});

describe("rail spaces", () => {
  it("derives client spaces when none are stored, and lists stored ones otherwise", () => {
    const list = [s("a", { inventory: { client: " Beta Co " } }), s("b", { inventory: { client: "beta   co" } }), s("c"), s("d", { inventory: { client: "acme" } })];
    expect(railSpaces(list, [])).toEqual([
      { id: "all", label: "all", count: 4 },
      { id: "personal", label: "personal", count: 1 },
      { id: "client:acme", label: "acme", count: 1 },
      { id: "client:beta-co", label: "Beta Co", count: 2 },
    ]);
    expect(railSpaces(list, [space("s1", "Mine", ["a"])])).toEqual([{ id: "all", label: "all", count: 4 }, { id: "space:s1", label: "Mine", count: 1 }]);
  });

  it("keeps a chosen stored space valid only while the stored spaces are not loaded", () => {
    expect(validSpaceIds([], [], false, "space:x").has("space:x")).toBe(true);
    expect(validSpaceIds([], [], true, "space:x").has("space:x")).toBe(false);
  });
});
