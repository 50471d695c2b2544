// The secrets workspace's view: what is chosen (space, grouping, project, smart
// view, query, facets, sort, selection, active secret) and everything derived
// from it over the full secret list. All of it is pure so that it can be
// memoised and measured.
import { compileQuery, haystack, parseQuery, unusedFor90Days } from "../catalog/query";
import type { Locale } from "../i18n/messages";
import { textCollator } from "../lib/collate";
import type { SecretMeta, Space } from "../lib/types";

export const GROUP_AXES = ["kind", "client", "provider", "project", "environment", "none"] as const;
export type GroupAxis = (typeof GROUP_AXES)[number];
export const SMART_VIEWS = ["rotation_overdue", "production", "protected", "unused_90d", "untagged"] as const;
export type SmartView = (typeof SMART_VIEWS)[number];
export const SORT_COLS = ["name", "kind", "lastUsed", "rotation"] as const;
export type SortCol = (typeof SORT_COLS)[number];
export const FACET_CATS = ["env", "tier", "kind", "tags", "provider"] as const;
export type FacetCat = (typeof FACET_CATS)[number];
export type FacetFilters = Record<FacetCat, ReadonlySet<string>>;

export interface ViewState {
  space: string;
  groupBy: GroupAxis;
  projectId: string | null;
  smartView: SmartView | null;
  query: string;
  facetFilters: FacetFilters;
  sort: { col: SortCol; dir: "asc" | "desc" };
  selectMode: boolean;
  /** Insertion order is the order in which the names were picked. */
  selected: ReadonlySet<string>;
  activeName: string | null;
  collapsedGroups: ReadonlySet<string>;
}

export interface SpaceEntry {
  space: Space;
  members: string[];
}

export const SESSION_KEY = "orvanta.secretsView.v1";

const emptyFacets = (): FacetFilters => ({ env: new Set(), tier: new Set(), kind: new Set(), tags: new Set(), provider: new Set() });

export function defaultView(): ViewState {
  return {
    space: "all", groupBy: "kind", projectId: null, smartView: null, query: "", facetFilters: emptyFacets(),
    sort: { col: "name", dir: "asc" }, selectMode: false, selected: new Set(), activeName: null, collapsedGroups: new Set(),
  };
}

const isOneOf = <T extends string>(list: readonly T[], v: unknown): v is T => typeof v === "string" && (list as readonly string[]).includes(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function validSpaceParam(v: string): boolean {
  if (v === "all" || v === "personal") return true;
  for (const p of ["client:", "space:"]) if (v.startsWith(p) && v.length > p.length) return true;
  return false;
}

/** The view at mount: the defaults, then the session's stored part, then the address's query. */
export function initialView(session: string | null, hashQuery: string): ViewState {
  const v = defaultView();
  if (session) {
    try {
      const o = JSON.parse(session) as Record<string, unknown>;
      if (o && typeof o === "object") {
        const ff = (o.facetFilters ?? {}) as Record<string, unknown>;
        const facets = emptyFacets();
        for (const cat of FACET_CATS) facets[cat] = new Set(texts(ff?.[cat]));
        const sort = (o.sort ?? {}) as Record<string, unknown>;
        v.facetFilters = facets;
        v.sort = { col: isOneOf(SORT_COLS, sort?.col) ? sort.col : "name", dir: sort?.dir === "desc" ? "desc" : "asc" };
        v.collapsedGroups = new Set(texts(o.collapsedGroups));
      }
    } catch {
      return applyAddress(defaultView(), hashQuery);
    }
  }
  return applyAddress(v, hashQuery);
}

function applyAddress(v: ViewState, hashQuery: string): ViewState {
  const q = new URLSearchParams(hashQuery);
  const space = q.get("space");
  if (space !== null && validSpaceParam(space)) v.space = space;
  const project = q.get("project");
  if (project !== null && project.trim() !== "") v.projectId = project;
  const group = q.get("group");
  if (isOneOf(GROUP_AXES, group)) v.groupBy = group;
  const view = q.get("view");
  if (isOneOf(SMART_VIEWS, view)) v.smartView = view;
  const text = q.get("q");
  if (text) v.query = text;
  const sel = q.get("sel");
  if (sel) v.activeName = sel;
  return v;
}

/** The session's stored part of the view, as JSON text. */
export function sessionText(v: ViewState): string {
  const facetFilters: Record<string, string[]> = {};
  for (const cat of FACET_CATS) facetFilters[cat] = [...v.facetFilters[cat]];
  return JSON.stringify({ facetFilters, sort: v.sort, collapsedGroups: [...v.collapsedGroups] });
}

/** The address's query for the navigable part of the view, in its fixed key order. */
export function addressQuery(v: ViewState): string {
  const q = new URLSearchParams();
  if (v.space !== "all") q.set("space", v.space);
  if (v.groupBy !== "kind") q.set("group", v.groupBy);
  if (v.projectId) q.set("project", v.projectId);
  if (v.smartView) q.set("view", v.smartView);
  if (v.query.trim()) q.set("q", v.query.trim());
  if (v.activeName) q.set("sel", v.activeName);
  return q.toString();
}

export type ViewAction =
  | { type: "setSpace"; space: string }
  | { type: "setGroupBy"; axis: GroupAxis }
  | { type: "setProject"; projectId: string | null }
  | { type: "setSmartView"; view: SmartView | null }
  | { type: "setQuery"; query: string }
  | { type: "toggleFacet"; cat: FacetCat; value: string }
  | { type: "clearFacets" }
  | { type: "setSort"; col: SortCol }
  | { type: "toggleCollapsed"; key: string }
  | { type: "setActive"; name: string | null }
  | { type: "toggleSelectMode" }
  | { type: "toggleSelected"; name: string }
  | { type: "clearSelection" }
  | { type: "pruneMissing"; present: ReadonlySet<string>; spaces: ReadonlySet<string> };

function toggled(set: ReadonlySet<string>, value: string): Set<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

/** An action that changes nothing returns the same state object. */
export function viewReducer(s: ViewState, a: ViewAction): ViewState {
  switch (a.type) {
    case "setSpace":
      return s.space === a.space ? s : { ...s, space: a.space };
    case "setGroupBy":
      return s.groupBy === a.axis ? s : { ...s, groupBy: a.axis };
    case "setProject":
      return s.projectId === a.projectId ? s : { ...s, projectId: a.projectId };
    case "setSmartView":
      return s.smartView === a.view ? s : { ...s, smartView: a.view };
    case "setQuery":
      return { ...s, query: a.query };
    case "toggleFacet":
      return { ...s, facetFilters: { ...s.facetFilters, [a.cat]: toggled(s.facetFilters[a.cat], a.value) } };
    case "clearFacets":
      if (s.query === "" && FACET_CATS.every((c) => s.facetFilters[c].size === 0)) return s;
      return { ...s, facetFilters: emptyFacets(), query: "" };
    case "setSort":
      return {
        ...s,
        sort: s.sort.col === a.col ? { col: a.col, dir: s.sort.dir === "asc" ? "desc" : "asc" } : { col: a.col, dir: "asc" },
      };
    case "toggleCollapsed":
      return { ...s, collapsedGroups: toggled(s.collapsedGroups, a.key) };
    case "setActive":
      return s.activeName === a.name ? s : { ...s, activeName: a.name };
    case "toggleSelectMode":
      return s.selectMode ? { ...s, selectMode: false, selected: new Set() } : { ...s, selectMode: true };
    case "toggleSelected":
      return { ...s, selected: toggled(s.selected, a.name) };
    case "clearSelection":
      return s.selected.size === 0 ? s : { ...s, selected: new Set() };
    case "pruneMissing": {
      const active = s.activeName !== null && !a.present.has(s.activeName) ? null : s.activeName;
      const kept = [...s.selected].filter((n) => a.present.has(n));
      const space = a.spaces.has(s.space) ? s.space : "all";
      if (active === s.activeName && kept.length === s.selected.size && space === s.space) return s;
      return { ...s, activeName: active, selected: kept.length === s.selected.size ? s.selected : new Set(kept), space };
    }
  }
}

// ---- Derivations over the list ----


export function clientKey(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, "-");
}

export function clientSpaceId(s: SecretMeta): string {
  const c = (s.inventory?.client ?? "").trim();
  return c === "" ? "personal" : `client:${clientKey(c)}`;
}

export interface RailSpace {
  id: string;
  label: string;
  count: number;
}

export function railSpaces(secrets: readonly SecretMeta[], stored: readonly SpaceEntry[], locale: Locale = "en"): RailSpace[] {
  const all: RailSpace = { id: "all", label: "all", count: secrets.length };
  if (stored.length > 0) {
    return [all, ...stored.map((e) => ({ id: `space:${e.space.id}`, label: e.space.name, count: e.members.length }))];
  }
  let personal = 0;
  const clients = new Map<string, RailSpace>();
  for (const s of secrets) {
    const id = clientSpaceId(s);
    if (id === "personal") {
      personal += 1;
      continue;
    }
    const entry = clients.get(id);
    if (entry) entry.count += 1;
    else clients.set(id, { id, label: (s.inventory?.client ?? "").trim(), count: 1 });
  }
  return [all, { id: "personal", label: "personal", count: personal }, ...[...clients.values()].sort((a, b) => textCollator(locale).compare(a.label, b.label))];
}

/** Member names of the chosen stored space; null when no stored space is chosen, empty when it is unknown. */
export function chosenMembers(space: string, stored: readonly SpaceEntry[]): ReadonlySet<string> | null {
  if (!space.startsWith("space:")) return null;
  const id = space.slice("space:".length);
  const entry = stored.find((e) => e.space.id === id);
  return new Set(entry ? entry.members : []);
}

export function inSpace(s: SecretMeta, space: string, members: ReadonlySet<string> | null): boolean {
  if (space.startsWith("space:")) return members !== null && members.has(s.name);
  if (space === "all") return true;
  return clientSpaceId(s) === space;
}

const prodLike = (s: SecretMeta) => s.env === "prod" || (s.inventory?.usages ?? []).some((u) => (u.env ?? "").toLowerCase().includes("prod"));

export function inSmartView(s: SecretMeta, view: SmartView, now: number): boolean {
  switch (view) {
    case "rotation_overdue":
      return s.rotation != null && typeof s.rotation.days_remaining === "number" && s.rotation.days_remaining < 0;
    case "production":
      return prodLike(s);
    case "protected":
      return s.never_reveal === true;
    case "unused_90d":
      return unusedFor90Days(s, now);
    case "untagged":
      return (s.tags ?? []).length === 0;
  }
}

/** Everything a filter pass needs, computed once per change of its inputs. */
export interface FilterContext {
  space: string;
  members: ReadonlySet<string> | null;
  projectId: string | null;
  smartView: SmartView | null;
  facets: FacetFilters;
  /** The query's test of one secret (given its searchable text, when known); null while the query is blank. */
  match: ((s: SecretMeta, text?: string) => boolean) | null;
  now: number;
}

export function filterContext(v: ViewState, stored: readonly SpaceEntry[], now: number): FilterContext {
  const q = v.query.trim();
  return {
    space: v.space, members: chosenMembers(v.space, stored), projectId: v.projectId, smartView: v.smartView,
    facets: v.facetFilters, match: q === "" ? null : compileQuery(parseQuery(q), now), now,
  };
}

/** A query test that passes every secret by way of its searchable text. */
export function matchAll(now: number): (s: SecretMeta, text?: string) => boolean {
  return compileQuery({ clauses: [{ type: "text", term: "", negated: false }] }, now);
}

export interface Analysis {
  visible: SecretMeta[];
  smartCounts: Record<SmartView, number>;
  facets: Record<FacetCat, Map<string, number>>;
}

/**
 * What the filters read of each secret of a list, worked out once per list so
 * that a keystroke in the filter box costs one light pass: the client space
 * id, the smart views as bits (at the index's time), and per facet category
 * the values as stored (for the filter) and as counted (trimmed, empty ones
 * dropped, tags once each) as numbers into a table of values.
 */
export interface ListIndex {
  list: readonly SecretMeta[];
  now: number;
  spaceId: string[];
  /**
   * Each secret's searchable text, made when a query first needs it (the
   * warm-up passes after a list loads make them while the page is idle): the
   * first showing of a long list does without them.
   */
  text: (string | undefined)[];
  smart: Uint8Array;
  values: Record<FacetCat, string[]>;
  start: Record<FacetCat, Int32Array>;
  ids: Record<FacetCat, Int32Array>;
}

/** A facet's values as stored, which is what a chosen facet value is compared with. */
function rawFacet(s: SecretMeta, cat: FacetCat): readonly string[] {
  switch (cat) {
    case "env":
      return s.env ? [s.env] : [];
    case "tier":
      return s.tier ? [s.tier] : [];
    case "kind":
      return s.kind ? [s.kind] : [];
    case "provider":
      return s.inventory?.provider ? [s.inventory.provider] : [];
    case "tags":
      return s.tags ?? [];
  }
}

function singleFacet(s: SecretMeta, cat: Exclude<FacetCat, "tags">): string | null | undefined {
  switch (cat) {
    case "env":
      return s.env;
    case "tier":
      return s.tier;
    case "kind":
      return s.kind;
    case "provider":
      return s.inventory?.provider;
  }
}

export function indexList(list: readonly SecretMeta[], now: number): ListIndex {
  const n = list.length;
  const smart = new Uint8Array(n);
  const spaceId: string[] = new Array(n);
  const text: (string | undefined)[] = new Array(n);
  const values = {} as ListIndex["values"];
  const start = {} as ListIndex["start"];
  const ids = {} as ListIndex["ids"];
  for (const cat of FACET_CATS) {
    const table = new Map<string, number>();
    const offsets = new Int32Array(n + 1);
    const found: number[] = [];
    const add = (v: string) => {
      let id = table.get(v);
      if (id === undefined) {
        id = table.size;
        table.set(v, id);
      }
      found.push(id);
    };
    for (let i = 0; i < n; i += 1) {
      offsets[i] = found.length;
      const s = list[i];
      if (cat === "tags") {
        const tags = s.tags ?? [];
        for (let k = 0; k < tags.length; k += 1) {
          // Each tag counts once per secret.
          if (tags[k] !== "" && tags.indexOf(tags[k]) === k) add(tags[k]);
        }
      } else {
        const v = singleFacet(s, cat)?.trim();
        if (v) add(v);
      }
    }
    offsets[n] = found.length;
    values[cat] = [...table.keys()];
    start[cat] = offsets;
    ids[cat] = Int32Array.from(found);
  }
  for (let i = 0; i < n; i += 1) {
    const s = list[i];
    spaceId[i] = clientSpaceId(s);
    let bits = 0;
    for (let b = 0; b < SMART_VIEWS.length; b += 1) if (inSmartView(s, SMART_VIEWS[b], now)) bits |= 1 << b;
    smart[i] = bits;
  }
  return { list, now, spaceId, text, smart, values, start, ids };
}

/**
 * One pass over an indexed list: the visible secrets (in list order), the
 * count per smart view (over the secrets that pass everything but the smart
 * view), and per facet category the count per value (over the secrets that
 * pass everything but that category's own choice).
 */
export function analyse(x: ListIndex, c: FilterContext): Analysis {
  const { list } = x;
  const visible: SecretMeta[] = [];
  const smartN = new Int32Array(SMART_VIEWS.length);
  const counts = FACET_CATS.map((cat) => new Int32Array(x.values[cat].length));
  const active = FACET_CATS.map((cat, k) => [cat, k] as const).filter(([cat]) => c.facets[cat].size > 0);
  const want = c.projectId === null ? null : c.projectId.trim().toLowerCase();
  const chosenBit = c.smartView === null ? 0 : 1 << SMART_VIEWS.indexOf(c.smartView);
  const byStored = c.space.startsWith("space:");
  // The facet tables by category number, so the loop below does no lookups by name.
  const idsOf = FACET_CATS.map((cat) => x.ids[cat]);
  const startOf = FACET_CATS.map((cat) => x.start[cat]);
  for (let i = 0; i < list.length; i += 1) {
    const s = list[i];
    if (byStored) {
      if (c.members === null || !c.members.has(s.name)) continue;
    } else if (c.space !== "all" && x.spaceId[i] !== c.space) continue;
    if (want !== null && !(s.inventory?.project_ids ?? []).some((p) => p.trim().toLowerCase() === want)) continue;
    if (c.match !== null && !c.match(s, x.text[i] ?? (x.text[i] = haystack(s)))) continue;
    let failing = -1;
    let failures = 0;
    for (let a = 0; a < active.length; a += 1) {
      const [cat, k] = active[a];
      const set = c.facets[cat];
      if (!rawFacet(s, cat).some((v) => set.has(v))) {
        failing = k;
        failures += 1;
      }
    }
    if (failures > 1) continue;
    const bits = x.smart[i];
    if (failures === 0) {
      for (let b = 0; b < SMART_VIEWS.length; b += 1) if (bits & (1 << b)) smartN[b] += 1;
    }
    if (chosenBit !== 0 && (bits & chosenBit) === 0) continue;
    if (failures === 0) visible.push(s);
    for (let k = 0; k < FACET_CATS.length; k += 1) {
      if (failures === 1 && failing !== k) continue;
      const ids = idsOf[k];
      const from = startOf[k];
      const cnt = counts[k];
      for (let j = from[i]; j < from[i + 1]; j += 1) cnt[ids[j]] += 1;
    }
  }
  const smartCounts = {} as Record<SmartView, number>;
  SMART_VIEWS.forEach((v, b) => {
    smartCounts[v] = smartN[b];
  });
  const facets = {} as Record<FacetCat, Map<string, number>>;
  FACET_CATS.forEach((cat, k) => {
    const m = new Map<string, number>();
    x.values[cat].forEach((v, id) => {
      if (counts[k][id] > 0) m.set(v, counts[k][id]);
    });
    facets[cat] = m;
  });
  return { visible, smartCounts, facets };
}

export function filterSecrets(list: readonly SecretMeta[], c: FilterContext): SecretMeta[] {
  return analyse(indexList(list, c.now), c).visible;
}

export function smartCounts(list: readonly SecretMeta[], c: FilterContext): Record<SmartView, number> {
  return analyse(indexList(list, c.now), c).smartCounts;
}

export function countFacets(list: readonly SecretMeta[], c: FilterContext): Record<FacetCat, Map<string, number>> {
  return analyse(indexList(list, c.now), c).facets;
}

export interface Group {
  key: string;
  label: string | null;
  secrets: SecretMeta[];
}

function groupValue(s: SecretMeta, axis: GroupAxis): string {
  const inv = s.inventory;
  switch (axis) {
    case "kind":
      return s.kind ?? "";
    case "client":
      return (inv?.client ?? "").trim();
    case "provider":
      return (inv?.provider ?? "").trim();
    case "project":
      return (inv?.project ?? "").trim() || (s.scope ?? "").trim();
    case "environment":
      return s.env ?? "";
    case "none":
      return "";
  }
}

function sortValue(s: SecretMeta, col: SortCol): string | number | null {
  switch (col) {
    case "name":
      return s.name || null;
    case "kind":
      return s.kind || null;
    case "lastUsed":
      return s.last_used_at || null;
    case "rotation":
      return typeof s.rotation?.days_remaining === "number" ? s.rotation.days_remaining : null;
  }
}

export function sortSecrets(list: readonly SecretMeta[], sort: ViewState["sort"], locale: Locale = "en"): SecretMeta[] {
  const collator = textCollator(locale);
  const sign = sort.dir === "desc" ? -1 : 1;
  const keyed = list.map((s, i) => ({ s, i, v: sortValue(s, sort.col) }));
  keyed.sort((a, b) => {
    const an = a.v === null || a.v === "";
    const bn = b.v === null || b.v === "";
    if (an || bn) return an === bn ? a.i - b.i : an ? 1 : -1;
    const c = typeof a.v === "number" && typeof b.v === "number" ? a.v - b.v : collator.compare(String(a.v), String(b.v));
    return c === 0 ? a.i - b.i : sign * c;
  });
  return keyed.map((k) => k.s);
}

/** Groups of a list; each group keeps the list's order (sort the list first). */
export function groupSorted(list: readonly SecretMeta[], axis: GroupAxis, locale: Locale = "en"): Group[] {
  if (axis === "none") return list.length === 0 ? [] : [{ key: "", label: null, secrets: [...list] }];
  const by = new Map<string, SecretMeta[]>();
  for (const s of list) {
    const v = groupValue(s, axis);
    const g = by.get(v);
    if (g) g.push(s);
    else by.set(v, [s]);
  }
  const keys = [...by.keys()].filter((k) => k !== "").sort(textCollator(locale).compare);
  if (by.has("")) keys.push("");
  return keys.map((k) => ({ key: k, label: k === "" ? null : k, secrets: by.get(k)! }));
}

export function groupSecrets(list: readonly SecretMeta[], axis: GroupAxis, sort: ViewState["sort"], locale: Locale = "en"): Group[] {
  return groupSorted(sortSecrets(list, sort, locale), axis, locale);
}

/** Valid space ids for pruneMissing. */
export function validSpaceIds(secrets: readonly SecretMeta[], stored: readonly SpaceEntry[], storedLoaded: boolean, current: string): Set<string> {
  const ids = new Set<string>(["all", "personal"]);
  for (const s of secrets) ids.add(clientSpaceId(s));
  for (const e of stored) ids.add(`space:${e.space.id}`);
  if (current.startsWith("space:") && !storedLoaded) ids.add(current);
  return ids;
}

/** Distinct trimmed inventory clients, most used first (ties in order of first appearance). */
export function clientsByUse(secrets: readonly SecretMeta[]): string[] {
  const counts = new Map<string, number>();
  for (const s of secrets) {
    const c = (s.inventory?.client ?? "").trim();
    if (c) counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([c]) => c);
}
