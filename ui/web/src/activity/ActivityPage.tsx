// The daemon's audit log: every access and decision, filterable, searchable,
// paged further back, and exportable as CSV or JSON.
import { CircleAlert, CircleCheck, CircleX, Download, Funnel, RefreshCw, ScrollText, Search, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useSearchParams } from "react-router-dom";
import { hasMessage, useI18n, usePlural } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame, sameJson } from "../lib/sameJson";
import { errorText } from "../lib/errors";
import type { AuditEntry } from "../lib/types";
import { useToldActivity } from "../vault/toldRequests";
import { formatDateTime } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import "../workspace/workspace.css";
import {
  appendPage, exportFileName, exportFormat, filterEntries, lastSegment, mergeFirstPage, OTHER_TOOL, outcomeClass, outcomeCounts,
  PAGE_SIZE, TOOL_COLOURS, type OutcomeFilter,
} from "./activityLog";

export const REFRESH_MS = 5_000;

// The first page, as the shell reads it for the screens that show the log.
const readNewest = () => commandClient.auditLog(PAGE_SIZE, 0);

const TONES: Record<OutcomeFilter, string> = { all: "#b9c1d6", ok: "#4ade80", denied: "#ff6b6b", other: "#ffb454" };
const FILTERS: OutcomeFilter[] = ["all", "ok", "denied", "other"];

function Chip({ label, count, tone, active, onClick }: { label: string; count: number; tone: string; active: boolean; onClick: () => void }) {
  const style = active
    ? { background: `color-mix(in srgb, ${tone} 18%, transparent)`, "--tone": tone, border: `1px solid color-mix(in srgb, ${tone} 45%, transparent)` } as CSSProperties
    : {
      background: "color-mix(in srgb, var(--color-ink-700) 60%, transparent)", color: "var(--color-paper-dim)",
      border: "1px solid color-mix(in srgb, var(--color-ink-600) 60%, transparent)",
    };
  return (
    <button type="button" className={`pill ${active ? "tone-text" : ""}`} style={style} aria-pressed={active} onClick={onClick}>
      {label} <span className="text-[11px] opacity-70">{count}</span>
    </button>
  );
}

const hasPeer = (e: AuditEntry) =>
  (typeof e.peer_pid === "number") || (typeof e.peer_exe_path === "string" && e.peer_exe_path !== "") || (typeof e.peer_exe_sha256 === "string" && e.peer_exe_sha256 !== "");

function ActivityRow({ entry: e, open, onToggle }: { entry: AuditEntry; open: boolean; onToggle: () => void }) {
  const { t, locale } = useI18n();
  const cls = outcomeClass(e.outcome);
  const colour = TOOL_COLOURS[e.tool] ?? OTHER_TOOL;
  const Icon = cls === "ok" ? CircleCheck : cls === "denied" ? CircleX : CircleAlert;
  const tone = cls === "ok" ? "text-good" : cls === "denied" ? "text-bad" : "text-warn";
  const dest = e.destination && typeof e.destination === "object" ? (e.destination as { kind?: unknown }).kind : null;
  const path = typeof e.peer_exe_path === "string" ? e.peer_exe_path : "";
  const sha = typeof e.peer_exe_sha256 === "string" ? e.peer_exe_sha256 : "";
  // A tool or outcome the catalogue knows, in the person's words; another as the daemon wrote it.
  const shown = (what: "tool" | "outcome", word: string) =>
    hasMessage(`activity.${what}.${word}`) ? t(`activity.${what}.${word}`) : word;
  return (
    <li className="card flex items-start gap-3 px-4 py-3">
      <Icon size={16} className={`mt-0.5 flex-none ${tone}`} aria-hidden="true" />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex flex-wrap items-center gap-2">
          <span className="kind-badge tone-text" style={{ background: colour.bg, "--tone": colour.fg } as CSSProperties}>{shown("tool", e.tool)}</span>
          {e.secret_name && <span className="truncate font-mono text-[13px]">{e.secret_name}</span>}
          {typeof dest === "string" && (
            <span className="text-xs text-paper-dim">{hasMessage(`activity.dest.${dest}`) ? t(`activity.dest.${dest}`) : `→ ${dest}`}</span>
          )}
          {hasPeer(e) && (
            <button type="button" className="btn-link text-xs" title={t("activity.peer.tooltip")} aria-expanded={open} onClick={onToggle}>
              {open ? t("activity.peer.hide") : t("activity.peer.show")}
            </button>
          )}
        </div>
        <div className="text-xs text-paper-faint">{formatDateTime(e.ts, locale)} · {e.actor ?? ""}</div>
        {open && (
          <div className="mt-1 flex flex-col font-mono text-[11.5px] text-paper-dim [overflow-wrap:anywhere]" data-selectable>
            {typeof e.peer_pid === "number" && <span>pid: {e.peer_pid}</span>}
            {path !== "" && <span>exe: {path}</span>}
            {sha !== "" && <span>sha256: {sha}</span>}
          </div>
        )}
      </div>
      <span className={`flex-none text-xs font-semibold uppercase ${tone}`}>{shown("outcome", e.outcome)}</span>
    </li>
  );
}

export function ActivityPage() {
  const { t } = useI18n();
  const plural = usePlural();
  const [params, setParams] = useSearchParams();
  const [entries, setEntries] = useState<AuditEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<OutcomeFilter>("all");
  const [search, setSearch] = useState(() => params.get("secret") ?? "");
  const [refreshing, setRefreshing] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [reachedEnd, setReachedEnd] = useState(false);
  const [openPeers, setOpenPeers] = useState<ReadonlySet<number>>(new Set());
  const searchRef = useRef<HTMLInputElement>(null);
  const entriesRef = useRef<AuditEntry[] | null>(null);
  entriesRef.current = entries;
  // How far back the daemon's log has been read; later arrivals at the head only push this further.
  const cursor = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The newest page, read or told: the same entries render nothing.
  const took = (page: readonly AuditEntry[]) => {
    if (!alive.current) return;
    setEntries((cur) => {
      if (cur !== null && cur.length > PAGE_SIZE) return keepSame(mergeFirstPage(cur, page))(cur);
      cursor.current = page.length;
      return cur !== null && sameJson(cur, page) ? cur : [...page];
    });
    setError(null);
  };
  // The refresh button's spinning icon shows for the reads a person asks for.
  const refresh = async () => {
    setRefreshing(true);
    try {
      took(await readNewest());
    } catch (e) {
      if (alive.current) setError(errorText(e, t));
    } finally {
      if (alive.current) setRefreshing(false);
    }
  };
  // As the log grows: told by the shell, which reads it while this screen is
  // shown, or read here at the same pace where it cannot tell.
  useToldActivity(readNewest, took, REFRESH_MS, (e) => {
    if (alive.current) setError(errorText(e, t));
  });

  const loadMore = async () => {
    setLoadingMore(true);
    const offset = Math.max(entriesRef.current?.length ?? 0, cursor.current);
    try {
      const page = await commandClient.auditLog(PAGE_SIZE, offset);
      if (!alive.current) return;
      cursor.current = Math.max(cursor.current, offset + page.length);
      setEntries((cur) => appendPage(cur ?? [], page));
      if (page.length < PAGE_SIZE) setReachedEnd(true);
      setError(null);
    } catch (e) {
      if (alive.current) setError(errorText(e, t));
    } finally {
      if (alive.current) setLoadingMore(false);
    }
  };

  // The secret key of the address seeds the search; editing the search drops it.
  useEffect(() => {
    const key = params.get("secret");
    if (key !== null && key !== search) {
      const next = new URLSearchParams(params);
      next.delete("secret");
      setParams(next, { replace: true });
    }
  }, [search, params, setParams]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = document.activeElement;
      const editing = el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable);
      if (e.key === "/" && !editing) {
        e.preventDefault();
        searchRef.current?.focus();
      } else if (e.key === "Escape" && el === searchRef.current) {
        setSearch("");
        searchRef.current?.blur();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const counts = useMemo(() => outcomeCounts(entries ?? []), [entries]);
  const shown = useMemo(() => filterEntries(entries ?? [], filter, search), [entries, filter, search]);

  const exportLog = async () => {
    try {
      const { saveDialog } = await import("../shell/app");
      const path = await saveDialog({
        title: t("activity.export.dialogTitle"),
        defaultPath: exportFileName(new Date()),
        filters: [{ name: t("activity.export.csvFilter"), extensions: ["csv"] }, { name: t("activity.export.jsonFilter"), extensions: ["json"] }],
      });
      if (!path) return;
      const count = await commandClient.exportAudit(exportFormat(path), path);
      toast.success(plural("activity.export.done", count, { name: lastSegment(path) }));
    } catch (e) {
      toast.error(t("activity.export.failed", { reason: errorText(e, t) }));
    }
  };

  const togglePeer = (i: number) =>
    setOpenPeers((s) => {
      const next = new Set(s);
      if (next.has(i)) next.delete(i);
      else next.add(i);
      return next;
    });

  return (
    <div className="flex flex-col gap-4">
      <div className="page-head">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold tracking-tight">{t("activity.title")}</h1>
          <p className="text-sm text-paper-dim">{t("activity.subtitle")}</p>
        </div>
        <div className="page-head-actions">
          <button type="button" className="toolbar-button" title={t("activity.export.dialogTitle")} disabled={!entries || entries.length === 0}
            onClick={() => void exportLog()}>
            <Download size={14} aria-hidden="true" />{t("activity.export.button")}
          </button>
          <button type="button" className="toolbar-button" title={t("activity.refreshNow")} disabled={refreshing} onClick={() => void refresh()}>
            <RefreshCw size={14} className={refreshing ? "animate-spin" : ""} aria-hidden="true" />{t("common.refresh")}
          </button>
        </div>
      </div>
      <div className="card flex flex-col gap-3 px-4 py-3">
        <div className="flex items-center gap-2">
          <Search size={14} className="text-paper-faint" aria-hidden="true" />
          <input ref={searchRef} type="search" className="input search-own-clear py-1.5" value={search} placeholder={t("activity.searchPlaceholder")}
            aria-label={t("activity.searchPlaceholder")} onChange={(e) => setSearch(e.target.value)} />
          {search !== "" && (
            <button type="button" className="icon-btn" title={t("activity.clearSearch")} aria-label={t("activity.clearSearch")} onClick={() => setSearch("")}>
              <X size={14} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <Funnel size={14} className="text-paper-faint" aria-hidden="true" />
          {FILTERS.map((f) => (
            <Chip key={f} label={t(`activity.filter.${f}`)} count={counts[f]} tone={TONES[f]} active={filter === f} onClick={() => setFilter(f)} />
          ))}
        </div>
      </div>
      {error && <div className="card px-4 py-3 text-sm text-bad" role="alert">{error}</div>}
      {entries === null && !error && <SkeletonRows rows={6} />}
      {entries !== null && entries.length === 0 && (
        <div className="card flex flex-col items-center gap-2 px-4 py-8 text-center">
          <ScrollText size={24} className="text-paper-faint" aria-hidden="true" />
          <div className="font-medium">{t("activity.empty.title")}</div>
          <div className="text-sm text-paper-dim">{t("activity.empty.hint")}</div>
        </div>
      )}
      {entries !== null && entries.length > 0 && shown.length === 0 && (
        <div className="card px-4 py-6 text-center text-sm text-paper-dim">
          {t("activity.noMatch")}{search !== "" && <> {t("activity.noMatchFor")} "{search}"</>}.
        </div>
      )}
      {shown.length > 0 && (
        <ol className="flex flex-col gap-2">
          {shown.map((e, i) => <ActivityRow key={i} entry={e} open={openPeers.has(i)} onToggle={() => togglePeer(i)} />)}
        </ol>
      )}
      {entries !== null && entries.length >= PAGE_SIZE && !reachedEnd && (
        <div className="flex justify-center">
          <button type="button" className="btn btn-ghost" disabled={loadingMore} onClick={() => void loadMore()}>
            {loadingMore ? t("common.loading") : t("model.activity.loadMore")}
          </button>
        </div>
      )}
    </div>
  );
}
