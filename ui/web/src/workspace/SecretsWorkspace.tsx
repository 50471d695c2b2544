// The workspace: search box in the header, rails in the sidebar, the secret
// list (windowed, so a vault of thousands renders only what is on screen) and
// the side panel of the active secret.
import {
  ArrowDownAZ, ArrowRight, ArrowUpAZ, Building2, ChevronDown, Link2, ListChecks, Lock, Search, ShieldCheck, SlidersHorizontal,
  Square, SquareCheckBig, Star, User, X,
} from "lucide-react";
import {
  memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MutableRefObject,
} from "react";
import { createPortal } from "react-dom";
import { useNavigate } from "react-router-dom";
import { KindIcon, ProviderAvatar } from "../catalog/KindIcon";
import { kindBadgeStyles, kindTemplate } from "../catalog/kinds";
import { compileQuery, parseQuery } from "../catalog/query";
import { useI18n, useNumberFormat, usePlural } from "../i18n";
import { textCollator } from "../lib/collate";
import { PURPOSE_ISOLATE } from "../lib/bidi";
import type { SecretMeta } from "../lib/types";
import { duplicateAsCopy } from "../screens/secret/duplicate";
import { FieldEditor } from "../screens/secret/FieldEditor";
import { SecretHeader } from "../screens/secret/SecretHeader";
import { expiringSoon, formatRelative } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import { secretErrorMessage } from "../lib/errors";
import { BulkBar, BulkEditDialog } from "./BulkActions";
import { WorkspaceRails } from "./Rails";
import { usePageView, useSecretsView } from "./SecretsViewProvider";
import { chosenMembers, FACET_CATS, inSpace, SORT_COLS, type FacetCat, type Group, type GroupAxis } from "./viewState";

export const SEARCH_INPUT_ID = "secrets-search-input";
export const ITEM_HEIGHT = 68;
export const HEADER_HEIGHT = 34;
const OVERSCAN_PX = 600;
const FALLBACK_VIEWPORT = 1200;

const isFormControl = (el: Element | null) => el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement;

/** The text of a rotation badge for the days remaining. */
export function rotationBadgeText(days: number, t: (k: string, p?: Record<string, unknown>) => string, plural: (k: string, n: number) => string): string {
  if (days < 0) return plural("secrets.badge.rotation.overdue", Math.abs(days));
  if (days === 0) return t("secrets.badge.rotation.today");
  return plural("secrets.badge.rotation.due", days);
}

// Icons that never change are made once: the parts that render on every
// keystroke in the filter then hand React the same element, which it skips.
const ICON = {
  search: <Search size={14} aria-hidden="true" className="text-paper-faint" />,
  clear: <X size={13} aria-hidden="true" />,
  removeChip: <X size={11} aria-hidden="true" />,
  asc: <ArrowDownAZ size={16} aria-hidden="true" />,
  desc: <ArrowUpAZ size={16} aria-hidden="true" />,
  select: <ListChecks size={16} aria-hidden="true" />,
  filter: <SlidersHorizontal size={14} aria-hidden="true" />,
  open: <ChevronDown size={14} aria-hidden="true" />,
  closed: <ChevronDown size={14} aria-hidden="true" style={{ transform: "rotate(-90deg)" }} />,
  picked: <SquareCheckBig size={16} className="flex-none text-accent" aria-hidden="true" />,
  unpicked: <Square size={16} className="flex-none text-paper-faint" aria-hidden="true" />,
  pinned: <Star size={14} className="text-warn" fill="currentColor" aria-hidden="true" />,
  unpinned: <Star size={14} className="" fill="none" aria-hidden="true" />,
};

export function WorkspaceSearch() {
  const { t } = useI18n();
  const { view, dispatch } = useSecretsView();
  return (
    <div className="workspace-search">
      {ICON.search}
      <input id={SEARCH_INPUT_ID} type="search" className="search-own-clear" value={view.query} placeholder={t("secrets.search.placeholder")}
        aria-label={t("secrets.search.placeholder")} onChange={(e) => dispatch({ type: "setQuery", query: e.target.value })} />
      {view.query !== "" && (
        <button type="button" className="icon-btn h-6 w-6" title={t("secrets.search.clearTitle")} aria-label={t("secrets.search.clearTitle")}
          onClick={() => dispatch({ type: "setQuery", query: "" })}>
          {ICON.clear}
        </button>
      )}
    </div>
  );
}

function FilterToolbar() {
  const { t, locale } = useI18n();
  const { view, dispatch, facets } = useSecretsView();
  const [open, setOpen] = useState(false);
  const chosen = FACET_CATS.flatMap((cat) => [...view.facetFilters[cat]].map((value) => ({ cat, value })));
  const sortLabels: Record<string, string> = {
    name: t("secrets.table.name"), kind: t("secrets.table.kind"), lastUsed: t("secrets.table.lastUsed"), rotation: t("secrets.workspace.sort.rotation"),
  };
  const order: FacetCat[] = ["env", "tier", "kind", "provider", "tags"];
  // A facet's value as the person reads it: a kind by the catalogue's label.
  const facetText = (cat: FacetCat, value: string) => (cat === "kind" ? t(kindTemplate(value).titleKey) : value);
  const dirTitle = t(view.sort.dir === "asc" ? "secrets.workspace.sort.dirAsc" : "secrets.workspace.sort.dirDesc");
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-2">
        <select className="input w-auto py-1.5 text-[13px]" aria-label={t("secrets.workspace.sort.label")} value={view.sort.col}
          onChange={(e) => dispatch({ type: "setSort", col: e.target.value as (typeof SORT_COLS)[number] })}>
          {SORT_COLS.map((c) => <option key={c} value={c}>{sortLabels[c]}</option>)}
        </select>
        <button type="button" className="icon-btn" title={dirTitle} aria-label={dirTitle} onClick={() => dispatch({ type: "setSort", col: view.sort.col })}>
          {view.sort.dir === "asc" ? ICON.asc : ICON.desc}
        </button>
        <button type="button" className={`icon-btn ${view.selectMode ? "is-on" : ""}`} title={t("secrets.bulk.select")} aria-label={t("secrets.bulk.select")}
          aria-pressed={view.selectMode} onClick={() => dispatch({ type: "toggleSelectMode" })}>
          {ICON.select}
        </button>
        <div className="relative">
          <button type="button" className={`btn py-1.5 ${open || chosen.length > 0 ? "is-active-filter" : ""}`} aria-expanded={open} onClick={() => setOpen(!open)}>
            {ICON.filter}
            {t("secrets.workspace.filter.button")}
            {chosen.length > 0 && <span className="filter-badge">{chosen.length}</span>}
          </button>
          {open && (
            <>
              <div className="fixed inset-0 z-30" data-testid="filter-scrim" onClick={() => setOpen(false)} />
              <div className="facet-popover" role="dialog" aria-label={t("secrets.workspace.filter.button")}>
                {order.filter((cat) => facets[cat].size > 0).map((cat) => (
                  <div key={cat} className="flex flex-col gap-1.5">
                    <div className="section-title">{t(`secrets.workspace.facet.${cat}`)}</div>
                    <div className="flex flex-wrap gap-1.5">
                      {[...facets[cat].entries()].sort((a, b) => textCollator(locale).compare(a[0], b[0])).map(([value, n]) => (
                        <button key={value} type="button" className={`chip ${view.facetFilters[cat].has(value) ? "is-on" : ""}`}
                          aria-pressed={view.facetFilters[cat].has(value)} onClick={() => dispatch({ type: "toggleFacet", cat, value })}>
                          {facetText(cat, value)} <span className="chip-count">{n}</span>
                        </button>
                      ))}
                    </div>
                  </div>
                ))}
                {chosen.length > 0 && (
                  <button type="button" className="chip self-start" onClick={() => dispatch({ type: "clearFacets" })}>{t("secrets.workspace.filter.clearAll")}</button>
                )}
              </div>
            </>
          )}
        </div>
      </div>
      {chosen.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {chosen.map(({ cat, value }) => (
            <button key={`${cat}:${value}`} type="button" className="chip is-on" title={t("secrets.workspace.filter.remove")}
              onClick={() => dispatch({ type: "toggleFacet", cat, value })}>
              {facetText(cat, value)} {ICON.removeChip}
            </button>
          ))}
          <button type="button" className="chip" onClick={() => dispatch({ type: "clearFacets" })}>{t("secrets.workspace.filter.clearAll")}</button>
        </div>
      )}
    </div>
  );
}

const HINTS: { key: string; query: string; section: string }[] = [
  { key: "secrets.health.unused", query: "is:unused", section: "unused" },
  { key: "secrets.health.orphan", query: "is:orphan", section: "orphans" },
  { key: "secrets.health.untagged", query: "is:untagged", section: "untagged" },
  { key: "secrets.health.noRotation", query: "-is:rotating", section: "rotation" },
  { key: "secrets.health.prodUnprotected", query: "is:prod -is:protected", section: "production" },
];

// The hints leave the page while a query is typed and come back when it is
// cleared; the last counts are kept so that coming back costs nothing.
let lastHints: { secrets: unknown; space: string; stored: unknown; counts: number[] } | null = null;

function hintCounts(secrets: readonly SecretMeta[] | null, space: string, stored: ReturnType<typeof useSecretsView>["storedSpaces"]): number[] {
  // The stored spaces count only for a space of their own: their list coming
  // in leaves the counts of every other space as they are.
  const sameStored = lastHints !== null && (lastHints.stored === stored || !space.startsWith("space:"));
  if (lastHints && lastHints.secrets === secrets && lastHints.space === space && sameStored) return lastHints.counts;
  const now = Date.now();
  const members = chosenMembers(space, stored);
  // One pass over the list for all the hints: it runs with the list's first
  // showing, before the script engine has compiled any of it.
  const matches = HINTS.map((h) => compileQuery(parseQuery(h.query), now));
  const counts = HINTS.map(() => 0);
  for (const s of secrets ?? []) {
    if (!inSpace(s, space, members)) continue;
    for (let i = 0; i < matches.length; i += 1) if (matches[i](s)) counts[i] += 1;
  }
  lastHints = { secrets, space, stored, counts };
  return counts;
}

function HealthHints() {
  const { t } = useI18n();
  const numbers = useNumberFormat();
  const navigate = useNavigate();
  const { secrets, view, storedSpaces, spaces } = useSecretsView();
  const counts = hintCounts(secrets, view.space, storedSpaces);
  const spaceLabel = view.space === "all" ? null : spaces.find((s) => s.id === view.space)?.label ?? null;
  const clean = counts.every((n) => n === 0);
  return (
    <section className="card mb-3 flex flex-col gap-2 px-4 py-3" aria-label={t("secrets.health.title")}>
      <div className="text-sm font-semibold">
        {t("secrets.health.title")}{spaceLabel !== null && <span className="font-normal text-paper-dim"> · {spaceLabel}</span>}
      </div>
      {clean ? (
        <div className="text-sm text-paper-dim">{t("secrets.health.clean")}</div>
      ) : (
        <>
          <div className="flex flex-wrap gap-1.5">
            {HINTS.map((h, i) => counts[i] > 0 && (
              <button key={h.key} type="button" className="chip" title={h.query} onClick={() => navigate(`/health#${h.section}`)}>
                <b>{numbers.format(counts[i])}</b> {t(h.key)}
              </button>
            ))}
          </div>
          <div className="text-xs text-paper-faint">{t("secrets.health.hint")}</div>
        </>
      )}
    </section>
  );
}

interface ItemProps {
  secret: SecretMeta;
  selectMode: boolean;
  on: boolean;
  pinned: boolean;
  onActivate: (name: string) => void;
  onPin: (name: string) => void;
}

/** A row's labelled marks, made once per language: a row shown with another secret keeps them. */
function useRowMarks(t: (k: string) => string) {
  return useMemo(() => ({
    lock: <Lock size={12} className="flex-none text-paper-faint" aria-label={t("secrets.row.protected")} role="img" />,
    identity: <User size={12} role="img" aria-label={t("secrets.row.hasIdentity")}><title>{t("secrets.row.hasIdentity")}</title></User>,
    twoFactor: <ShieldCheck size={12} role="img" aria-label={t("secrets.row.has2fa")}><title>{t("secrets.row.has2fa")}</title></ShieldCheck>,
    url: <Link2 size={12} role="img" aria-label={t("secrets.row.hasUrl")}><title>{t("secrets.row.hasUrl")}</title></Link2>,
  }), [t]);
}

const SecretListItem = memo(function SecretListItem({ secret: s, selectMode, on, pinned, onActivate, onPin }: ItemProps) {
  const { t } = useI18n();
  const plural = usePlural();
  const marks = useRowMarks(t);
  const kindLabel = t(kindBadgeStyles(s.kind).labelKey);
  const days = typeof s.rotation?.days_remaining === "number" ? s.rotation.days_remaining : null;
  const expiry = expiringSoon(s.expires_at);
  const purpose = (s.purpose ?? "").trim();
  const second = purpose || [(s.inventory?.provider ?? "").trim(), s.env ?? ""].filter((x) => x !== "").join(" · ");
  const fields = s.fields ?? [];
  const hasIdentity = fields.some((f) => f.name === "username" || f.name === "email");
  const has2fa = fields.some((f) => f.kind === "totp" || f.kind === "otp");
  const hasUrl = fields.some((f) => f.name === "url");
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onActivate(s.name);
    }
  };
  return (
    <div role="button" tabIndex={0} aria-pressed={on} data-name={s.name} className={`secret-item ${on ? "is-on" : ""}`}
      onClick={() => onActivate(s.name)} onKeyDown={onKey}>
      {selectMode && (on ? ICON.picked : ICON.unpicked)}
      <button type="button" className="star-btn" title={t(pinned ? "secrets.workspace.item.unpin" : "secrets.workspace.item.pin")}
        aria-label={t(pinned ? "secrets.workspace.item.unpin" : "secrets.workspace.item.pin")}
        onClick={(e) => { e.stopPropagation(); onPin(s.name); }}>
        {pinned ? ICON.pinned : ICON.unpinned}
      </button>
      <KindIcon kind={s.kind} size={30} title={kindLabel} />
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate font-mono text-[13px]" title={s.name}>{s.name}</span>
          {s.never_reveal === true && marks.lock}
          {days !== null && days <= 7 && (
            <span className={`rot-dot ${days < 0 ? "bg-bad" : "bg-warn"}`} title={rotationBadgeText(days, t, plural)} data-testid="rotation-dot" />
          )}
          {expiry && (
            <span className={`expiry-badge ${expiry.days < 0 ? "text-bad border-bad/50" : "text-warn border-warn/50"}`}>
              {expiry.days < 0 ? t("model.expiry.expired") : t("model.expiry.inDays", { days: expiry.days })}
            </span>
          )}
          <span className="ml-auto flex flex-none items-center gap-1.5 text-paper-faint">
            {hasIdentity && marks.identity}
            {has2fa && marks.twoFactor}
            {hasUrl && marks.url}
          </span>
        </div>
        {second && <div className="line-clamp-2 text-xs text-paper-dim" title={second}><span className={PURPOSE_ISOLATE}>{second}</span></div>}
      </div>
    </div>
  );
});

type Row =
  | { kind: "header"; group: Group; collapsed: boolean; top: number; at: number }
  | { kind: "item"; secret: SecretMeta; top: number; at: number };

function groupLabel(g: Group, axis: GroupAxis, t: (k: string) => string): string {
  if (g.label === null) return t("secrets.workspace.group.none");
  return axis === "kind" ? t(kindBadgeStyles(g.key).labelKey) : g.label;
}

/**
 * The list's rows (group headers and items, collapsed groups without items)
 * that overlap the band from `from` to `to`, with their offsets and their
 * place among all rows, and the height of the whole list. Rows have fixed
 * heights, so this costs a step per group and per row answered, not per
 * secret in the list.
 */
export function rowsBetween(
  groups: readonly Group[], axis: GroupAxis, collapsed: ReadonlySet<string>, from: number, to: number,
): { rows: Row[]; height: number } {
  const rows: Row[] = [];
  const headers = axis !== "none";
  let top = 0;
  let at = 0;
  for (const g of groups) {
    const isCollapsed = headers && collapsed.has(g.key);
    if (headers) {
      if (top + HEADER_HEIGHT > from && top < to) rows.push({ kind: "header", group: g, collapsed: isCollapsed, top, at });
      top += HEADER_HEIGHT;
      at += 1;
    }
    if (isCollapsed) continue;
    const n = g.secrets.length;
    const first = Math.max(0, Math.floor((from - top) / ITEM_HEIGHT));
    const last = Math.min(n, Math.ceil((to - top) / ITEM_HEIGHT));
    for (let k = first; k < last; k += 1) rows.push({ kind: "item", secret: g.secrets[k], top: top + k * ITEM_HEIGHT, at: at + k });
    top += n * ITEM_HEIGHT;
    at += n;
  }
  return { rows, height: top };
}

/** The offset of a secret's row in the list, or null when it has none (filtered out or in a collapsed group). */
export function rowTop(groups: readonly Group[], axis: GroupAxis, collapsed: ReadonlySet<string>, name: string): number | null {
  const headers = axis !== "none";
  let top = 0;
  for (const g of groups) {
    if (headers) top += HEADER_HEIGHT;
    if (headers && collapsed.has(g.key)) continue;
    const k = g.secrets.findIndex((s) => s.name === name);
    if (k >= 0) return top + k * ITEM_HEIGHT;
    top += g.secrets.length * ITEM_HEIGHT;
  }
  return null;
}

/** The list's viewport height and the place of its block, as last read. */
type Extent = { height: number; offset: number };

function SecretRows({ last }: { last: MutableRefObject<Extent | null> }) {
  const { t } = useI18n();
  const numbers = useNumberFormat();
  const navigate = useNavigate();
  const { groups, view, dispatch, isNarrow, favorites, toggleFavorite } = useSecretsView();
  const scroller = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(() => ({ top: 0, height: last.current?.height ?? 0, offset: last.current?.offset ?? 0 }));

  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    const offset = block.current ? block.current.offsetTop : 0;
    last.current = { height: el.clientHeight, offset };
    setScroll((s) => (s.top === el.scrollTop && s.height === el.clientHeight && s.offset === offset ? s : { top: el.scrollTop, height: el.clientHeight, offset }));
  };
  // The block's place and the viewport change with a resize, a scroll or the
  // hints above the block coming and going; they are read then, never on a
  // render of their own, so that a keystroke in the filter does not force the
  // page's layout before its frame. When the hints come or go (the first key
  // typed, the last one deleted), or the list comes back after a filter that
  // matched nothing, the block is read in the next frame, starting from the
  // last reading: until then the rows drawn beyond the screen's edges cover
  // the difference. Only the list's first showing reads it at once.
  const hints = view.query.trim() === "" && view.smartView === null;
  const mounted = useRef(last.current !== null);
  useLayoutEffect(() => {
    let frame = 0;
    if (mounted.current && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(measure);
    else measure();
    mounted.current = true;
    const el = scroller.current;
    const ro = el && typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    if (el && ro) {
      ro.observe(el);
      const above = block.current?.previousElementSibling;
      if (above) ro.observe(above);
    }
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      ro?.disconnect();
    };
  }, [hints]);

  // Keep the active row on screen when it moves by keyboard.
  useEffect(() => {
    const el = scroller.current;
    if (!el || view.activeName === null) return;
    const at = rowTop(groups, view.groupBy, view.collapsedGroups, view.activeName);
    if (at === null) return;
    const top = at + scroll.offset;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (el.clientHeight > 0 && top + ITEM_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ITEM_HEIGHT - el.clientHeight;
    // Only a change of the active name moves the scroll position.
  }, [view.activeName]);

  const selectMode = view.selectMode;
  const stateRef = useRef({ selectMode, isNarrow });
  stateRef.current = { selectMode, isNarrow };
  const onActivate = useMemo(() => (name: string) => {
    const s = stateRef.current;
    if (s.selectMode) dispatch({ type: "toggleSelected", name });
    else if (s.isNarrow) navigate(`/secrets/${encodeURIComponent(name)}`);
    else dispatch({ type: "setActive", name });
  }, [dispatch, navigate]);

  // Until the viewport is measured (the list's first showing, measured before
  // its first frame is drawn), the rows the window can show at most, without
  // the ones beyond the screen's edges: the measurement adds those.
  const measured = scroll.height > 0;
  const viewport = measured ? scroll.height : window.innerHeight > 0 ? window.innerHeight : FALLBACK_VIEWPORT;
  const overscan = measured ? OVERSCAN_PX : 0;
  const from = Math.max(0, scroll.top - scroll.offset - overscan);
  const to = scroll.top - scroll.offset + viewport + overscan;
  const { rows, height } = rowsBetween(groups, view.groupBy, view.collapsedGroups, from, to);

  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto scroll-thin" onScroll={measure} data-testid="secret-scroller">
      {hints && <HealthHints />}
      <div ref={block} role="list" style={{ position: "relative", height }}>
        {/* Rows are keyed by their place in the list, so a keystroke in the
            filter updates the rows already on screen instead of replacing them. */}
        {rows.map((r) => r.kind === "header" ? (
          <div key={`g:${r.at}`} role="listitem" style={{ position: "absolute", top: r.top, left: 0, right: 0, height: HEADER_HEIGHT }}>
            <button type="button" className="group-head" aria-expanded={!r.collapsed} onClick={() => dispatch({ type: "toggleCollapsed", key: r.group.key })}>
              {r.collapsed ? ICON.closed : ICON.open}
              {view.groupBy === "provider" && <ProviderAvatar slug={r.group.label} size={15} />}
              {view.groupBy === "kind" && <KindIcon kind={r.group.key} size={16} />}
              <span className="truncate">{groupLabel(r.group, view.groupBy, t)}</span>
              <span className="text-paper-faint">{numbers.format(r.group.secrets.length)}</span>
            </button>
          </div>
        ) : (
          <div key={`s:${r.at}`} role="listitem" style={{ position: "absolute", top: r.top, left: 0, right: 0, height: ITEM_HEIGHT }}>
            <SecretListItem secret={r.secret} selectMode={selectMode} pinned={favorites.has(r.secret.name)}
              on={selectMode ? view.selected.has(r.secret.name) : view.activeName === r.secret.name}
              onActivate={onActivate} onPin={toggleFavorite} />
          </div>
        ))}
      </div>
    </div>
  );
}

function SecretsList() {
  const { t } = useI18n();
  const { view, loading, secrets, totalCount, visibleCount } = useSecretsView();
  const [editOpen, setEditOpen] = useState(false);
  const closeEdit = useCallback(() => setEditOpen(false), []);
  const extent = useRef<Extent | null>(null);
  return (
    <div className="flex min-h-0 min-w-0 flex-col gap-3">
      <FilterToolbar />
      {view.selectMode && <BulkBar onEdit={() => setEditOpen(true)} />}
      {loading ? (
        <SkeletonRows rows={6} />
      ) : secrets === null ? null : totalCount === 0 ? (
        <div className="card px-4 py-6 text-center text-sm text-paper-dim">{t("secrets.workspace.empty.vault")}</div>
      ) : visibleCount === 0 ? (
        <div className="card px-4 py-6 text-center text-sm text-paper-dim">{t("secrets.workspace.empty.filtered")}</div>
      ) : (
        <SecretRows last={extent} />
      )}
      <BulkEditDialog open={editOpen} onClose={closeEdit} />
    </div>
  );
}

function SecretFacts({ secret: s }: { secret: SecretMeta }) {
  const { t, locale } = useI18n();
  const client = (s.inventory?.client ?? "").trim();
  const project = (s.inventory?.project ?? "").trim() || (s.scope ?? "").trim();
  const provider = (s.inventory?.provider ?? "").trim();
  const rows: { label: string; value: string; icon?: typeof User }[] = [
    { label: t("secrets.workspace.detail.space"), value: client || t("secrets.workspace.space.personal"), icon: client ? Building2 : User },
  ];
  if (s.env) rows.push({ label: t("secrets.workspace.facet.env"), value: s.env });
  if (s.tier) rows.push({ label: t("secrets.workspace.facet.tier"), value: s.tier });
  if (provider) rows.push({ label: t("secrets.workspace.facet.provider"), value: provider });
  if (project) rows.push({ label: t("secrets.inventory.project"), value: project });
  rows.push({ label: t("secrets.table.lastUsed"), value: s.last_used_at ? formatRelative(s.last_used_at, locale) : t("secrets.row.never") });
  return (
    <dl className="card grid grid-cols-[auto_1fr] gap-x-4 gap-y-1.5 px-4 py-3 text-sm">
      {rows.map((r) => (
        <div key={r.label} className="contents">
          <dt className="text-paper-faint">{r.label}</dt>
          <dd className="flex min-w-0 items-center gap-1.5 truncate" title={r.value}>
            {r.icon && <r.icon size={13} aria-hidden="true" className="flex-none text-paper-faint" />}
            <span className="truncate">{r.value}</span>
          </dd>
        </div>
      ))}
    </dl>
  );
}

function SecretDetailPanel({ secret }: { secret: SecretMeta }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const v = usePageView();
  const duplicate = async () => {
    try {
      const created = await duplicateAsCopy(secret.name, v.secrets ?? []);
      toast.success(t("model.duplicate.done", { name: created.name }));
      await v.refresh();
      v.dispatch({ type: "setActive", name: created.name });
    } catch (e) {
      v.setActionError(secretErrorMessage(e, t));
    }
  };
  return (
    <aside className="detail-panel flex min-h-0 flex-col gap-3 overflow-y-auto scroll-thin" aria-label={secret.name}>
      <SecretHeader secret={secret} favorite={v.favorites.has(secret.name)} onToggleFavorite={() => v.toggleFavorite(secret.name)}
        onDelete={() => v.requestDelete(secret.name)} onDuplicate={() => void duplicate()} />
      <FieldEditor bare secret={secret} reveal={v} onChanged={v.refresh} onError={v.setActionError} />
      <SecretFacts secret={secret} />
      {(secret.tags ?? []).length > 0 && (
        <div className="flex flex-wrap gap-1.5">{(secret.tags ?? []).map((tag) => <span key={tag} className="chip">{tag}</span>)}</div>
      )}
      <a href={`#/secrets/${encodeURIComponent(secret.name)}`} className="btn w-full"
        onClick={(e) => { e.preventDefault(); navigate(`/secrets/${encodeURIComponent(secret.name)}`); }}>
        {t("secrets.workspace.detail.viewFull")}<ArrowRight size={14} aria-hidden="true" />
      </a>
    </aside>
  );
}

/** The workspace's keys: "/" to the filter, Escape, the arrows through the list and "f" to pin. */
function WorkspaceKeys() {
  const v = useSecretsView();
  const latest = useRef(v);
  latest.current = v;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const cur = latest.current;
      const focused = document.activeElement;
      const inForm = isFormControl(focused);
      if (e.key === "/" && !inForm) {
        const input = document.getElementById(SEARCH_INPUT_ID);
        if (input) {
          e.preventDefault();
          input.focus();
        }
      } else if (e.key === "Escape") {
        if (focused && focused.id === SEARCH_INPUT_ID) {
          cur.dispatch({ type: "setQuery", query: "" });
          (focused as HTMLElement).blur();
        } else if (cur.view.activeName !== null) {
          cur.dispatch({ type: "setActive", name: null });
        }
      } else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && !inForm && cur.visibleCount > 0) {
        e.preventDefault();
        const names = cur.groups.flatMap((g) => g.secrets.map((s) => s.name));
        const i = cur.view.activeName === null ? -1 : names.indexOf(cur.view.activeName);
        let next: number;
        if (e.key === "ArrowDown") next = i < 0 ? 0 : Math.min(names.length - 1, i + 1);
        else next = i < 0 ? names.length - 1 : Math.max(0, i - 1);
        cur.dispatch({ type: "setActive", name: names[next] });
      } else if ((e.key === "f" || e.key === "F") && !inForm && cur.view.activeName !== null && !e.metaKey && !e.ctrlKey && !e.altKey) {
        e.preventDefault();
        cur.toggleFavorite(cur.view.activeName);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return null;
}

export function SecretsWorkspace() {
  const { active, isNarrow } = usePageView();
  const [slots, setSlots] = useState<{ search: Element | null; rails: Element | null }>({ search: null, rails: null });
  useEffect(() => {
    setSlots({ search: document.getElementById("app-header-search-slot"), rails: document.getElementById("app-sidebar-secrets-slot") });
  }, []);

  const showPanel = active !== null && !isNarrow;
  return (
    <div className="workspace-grid min-h-0 flex-1" data-detail={active !== null ? "" : undefined}>
      <WorkspaceKeys />
      <SecretsList />
      {showPanel && <SecretDetailPanel key={active.name} secret={active} />}
      {slots.search && createPortal(<WorkspaceSearch />, slots.search)}
      {slots.rails && createPortal(<WorkspaceRails />, slots.rails)}
    </div>
  );
}
