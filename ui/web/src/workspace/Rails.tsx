// The workspace's navigation column in the application sidebar: spaces,
// favourites, smart views, projects and grouping.
import {
  Archive, ArchiveRestore, Boxes, Building2, ChevronDown, CircleDot, Ellipsis, FolderGit2, Hash, Layers, List, Lock, Moon,
  Pencil, Plus, Server, Shapes, Star, Trash2, TriangleAlert, User, X, type LucideIcon,
} from "lucide-react";
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type Dispatch, type FormEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useI18n, useNumberFormat } from "../i18n";
import { textCollator } from "../lib/collate";
import { commandClient } from "../lib/commandClient";
import { sameJson } from "../lib/sameJson";
import { errorText, isLockedError, secretErrorMessage } from "../lib/errors";
import { readStored, store } from "../lib/storage";
import type { Project, Space } from "../lib/types";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { ModalDialog } from "../widgets/ModalDialog";
import { toast } from "../widgets/toast";
import { useSecretsView, useSteadyView } from "./SecretsViewProvider";
import { SpaceEditor } from "./SpaceEditor";
import { asSpaceRecord, spaceColorName, spaceColorVar, spaceIconComponent, spaceIconName } from "./spaceStyle";
import { GROUP_AXES, SMART_VIEWS, type GroupAxis, type SmartView, type ViewAction } from "./viewState";

export const RAIL_COLLAPSED_KEY = "orvanta.rail.collapsed";
const RAIL_LIMIT = 8;
const FILTER_FROM = 13;
const MENU_WIDTH = 188;

function readCollapsed(): string[] {
  try {
    const v = JSON.parse(readStored(RAIL_COLLAPSED_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

const sectionOpen = <ChevronDown size={13} aria-hidden="true" />;
const sectionClosed = <ChevronDown size={13} aria-hidden="true" style={{ transform: "rotate(-90deg)" }} />;

export function RailSection({ id, title, count, action, children }: { id: string; title: string; count: number; action?: ReactNode; children: ReactNode }) {
  const [collapsed, setCollapsed] = useState(() => readCollapsed().includes(id));
  const bodyId = useId();
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    const stored = readCollapsed().filter((x) => x !== id);
    if (next) stored.push(id);
    store(RAIL_COLLAPSED_KEY, JSON.stringify(stored));
  };
  return (
    <section className="rail-section">
      <div className="rail-head">
        <button type="button" className="rail-toggle" aria-expanded={!collapsed} aria-controls={bodyId} onClick={toggle}>
          <span className="truncate">{title}</span>
          {collapsed && count > 0 && <span className="rail-count">{count}</span>}
          {collapsed ? sectionClosed : sectionOpen}
        </button>
        {action}
      </div>
      {!collapsed && <div id={bodyId} className="flex flex-col gap-px">{children}</div>}
    </section>
  );
}

export interface MenuItem {
  label: string;
  icon?: LucideIcon;
  disabled?: boolean;
  destructive?: boolean;
  onSelect: () => void;
}

/** Where a menu opens: right-aligned to its button, flipped above it near the window's bottom. */
export function menuPosition(button: { left: number; right: number; top: number; bottom: number }, items: number, win: { width: number; height: number }) {
  const left = Math.max(8, Math.min(button.right - MENU_WIDTH, win.width - 196));
  const height = items * 32 + 12;
  let top = button.bottom + 4;
  if (top + height > win.height - 8) top = Math.max(8, button.top - 4 - height);
  return { left, top };
}

type Box = { left: number; right: number; top: number; bottom: number };

/** Where the menu's button is on screen; a button not drawn at that moment stands for its row. */
function anchorBox(button: HTMLElement): Box {
  const r = button.getBoundingClientRect();
  return r.width > 0 || !button.parentElement ? r : button.parentElement.getBoundingClientRect();
}

export function RailMenu({ anchor, items, onClose }: { anchor: HTMLElement; items: MenuItem[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // Placed once, when it opens.
  const [pos] = useState(() => menuPosition(anchorBox(anchor), items.length, { width: window.innerWidth, height: window.innerHeight }));
  const enabled = () => [...(ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not(:disabled)") ?? [])];

  useEffect(() => {
    enabled()[0]?.focus();
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!ref.current?.contains(t) && !anchor.contains(t)) onClose();
    };
    const close = () => onClose();
    window.addEventListener("mousedown", down);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [anchor, onClose]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      anchor.focus();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const list = enabled();
      if (list.length === 0) return;
      const i = list.indexOf(document.activeElement as HTMLButtonElement);
      const next = e.key === "ArrowDown" ? (i + 1) % list.length : (i - 1 + list.length) % list.length;
      list[next].focus();
    }
  };

  return createPortal(
    <div ref={ref} role="menu" className="rail-menu" style={{ left: pos.left, top: pos.top, width: MENU_WIDTH }} onKeyDown={onKeyDown}>
      {items.map((it) => (
        <button key={it.label} type="button" role="menuitem" disabled={it.disabled} className={it.destructive ? "is-destructive" : ""}
          onClick={() => {
            onClose();
            it.onSelect();
          }}>
          {it.icon && <it.icon size={14} aria-hidden="true" />}
          <span>{it.label}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}

export interface RailRowProps {
  active?: boolean;
  onClick: () => void;
  icon?: ReactNode;
  label: ReactNode;
  tooltip?: string;
  count?: number;
  dot?: string;
  accent?: string;
  dim?: boolean;
  menu?: MenuItem[];
  menuLabel?: string;
}

export function RailRow({ active = false, onClick, icon, label, tooltip, count, dot, accent, dim, menu, menuLabel }: RailRowProps) {
  const [menuFor, setMenuFor] = useState<HTMLElement | null>(null);
  const numbers = useNumberFormat();
  const hasMenu = (menu?.length ?? 0) > 0;
  const close = useCallback(() => setMenuFor(null), []);
  return (
    <div className={`rail-row ${active ? "is-active" : ""} ${dim ? "is-dim" : ""} ${hasMenu ? "has-menu" : ""} ${menuFor ? "menu-open" : ""}`}>
      <button type="button" className="rail-main" aria-pressed={active} title={tooltip ?? (typeof label === "string" ? label : undefined)} onClick={onClick}>
        {icon && <span className="flex-none" style={!active && accent ? { color: accent } : undefined}>{icon}</span>}
        <span className="min-w-0 flex-1 truncate text-left">{label}</span>
        {dot && <span className="rail-dot" style={{ background: dot }} aria-hidden="true" />}
        {count !== undefined && <span className="rail-row-count">{numbers.format(count)}</span>}
      </button>
      {hasMenu && (
        <button type="button" className="rail-more" title={menuLabel} aria-label={menuLabel} aria-haspopup="menu" aria-expanded={menuFor !== null}
          onClick={(e) => setMenuFor(menuFor ? null : e.currentTarget)}>
          <Ellipsis size={14} aria-hidden="true" />
        </button>
      )}
      {menuFor && menu && <RailMenu anchor={menuFor} items={menu} onClose={close} />}
    </div>
  );
}

export function RailHint({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="rail-hint">
      {title && <div className="font-medium text-paper-dim">{title}</div>}
      <div>{children}</div>
    </div>
  );
}

export function RailAction({ label, icon: Icon, onClick, disabled }: { label: string; icon: LucideIcon; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="rail-action" title={label} aria-label={label} onClick={onClick} disabled={disabled}>
      <Icon size={14} aria-hidden="true" />
    </button>
  );
}

// Memoised: it renders again only when its own parts of the view change.
const SpacesRail = memo(function SpacesRail() {
  const { t } = useI18n();
  const v = useSteadyView();
  const { view, dispatch, spaces, storedSpaces, secrets, reloadSpaces } = v;
  const [busy, setBusy] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [filter, setFilter] = useState("");
  const [editing, setEditing] = useState<Space | null | undefined>(undefined);
  const [deleting, setDeleting] = useState<Space | null>(null);

  const labelOf = (id: string, label: string) =>
    id === "all" ? t("secrets.workspace.space.all") : id === "personal" ? t("secrets.workspace.space.personal") : label;

  const rows = useMemo(() => {
    if (!expanded) {
      const head = spaces.slice(0, RAIL_LIMIT);
      const chosen = spaces.findIndex((s) => s.id === view.space);
      return chosen >= RAIL_LIMIT ? [...head, spaces[chosen]] : head;
    }
    const q = filter.trim().toLowerCase();
    return q === "" ? spaces : spaces.filter((s) => labelOf(s.id, s.label).toLowerCase().includes(q));
  }, [spaces, expanded, filter, view.space, t]);

  const wrap = async (change: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await change();
      await reloadSpaces();
    } catch (e) {
      toast.error(errorText(e, t));
    } finally {
      setBusy(false);
    }
  };

  const swap = (i: number, j: number) => {
    const a = storedSpaces[i].space;
    const b = storedSpaces[j].space;
    const ao = asSpaceRecord(a).order ?? 0;
    const bo = asSpaceRecord(b).order ?? 0;
    void wrap(async () => {
      await commandClient.spaceUpdate(a.id, { order: bo });
      await commandClient.spaceUpdate(b.id, { order: ao });
    });
  };

  const remove = () => {
    const s = deleting;
    setDeleting(null);
    if (!s) return;
    void wrap(async () => {
      await commandClient.spaceDelete(s.id);
      if (view.space === `space:${s.id}`) dispatch({ type: "setSpace", space: "all" });
    });
  };

  const editingMembers = editing ? storedSpaces.find((e) => e.space.id === editing.id)?.members ?? [] : [];
  const secretNames = useMemo(() => (secrets ?? []).map((s) => s.name), [secrets]);

  return (
    <RailSection id="spaces" title={t("secrets.workspace.spaces.title")} count={spaces.length}
      action={<RailAction label={t("secrets.workspace.spaces.new")} icon={Plus} onClick={() => setEditing(null)} />}>
      {expanded && spaces.length >= FILTER_FROM && (
        <input className="input rail-filter" type="search" value={filter} placeholder={t("rail.spaces.filterPlaceholder")}
          aria-label={t("rail.spaces.filterPlaceholder")} onChange={(e) => setFilter(e.target.value)} />
      )}
      {rows.map((entry) => {
        const storedIndex = entry.id.startsWith("space:") ? storedSpaces.findIndex((e) => `space:${e.space.id}` === entry.id) : -1;
        const stored = storedIndex >= 0 ? asSpaceRecord(storedSpaces[storedIndex].space) : null;
        const label = labelOf(entry.id, entry.label);
        let icon: ReactNode;
        let accent: string | undefined;
        if (stored) {
          const I = spaceIconComponent[spaceIconName(stored.icon)];
          accent = spaceColorVar[spaceColorName(stored.color)];
          icon = <I size={15} aria-hidden="true" />;
        } else {
          const I = entry.id === "all" ? Boxes : entry.id === "personal" ? User : Building2;
          icon = <I size={15} aria-hidden="true" />;
        }
        const menu: MenuItem[] | undefined = stored ? [
          { label: t("create.space.edit"), icon: Pencil, disabled: busy, onSelect: () => setEditing(stored) },
          { label: t("secrets.workspace.spaces.moveUp"), disabled: busy || storedIndex === 0, onSelect: () => swap(storedIndex, storedIndex - 1) },
          { label: t("secrets.workspace.spaces.moveDown"), disabled: busy || storedIndex === storedSpaces.length - 1, onSelect: () => swap(storedIndex, storedIndex + 1) },
          { label: t("secrets.workspace.spaces.delete"), icon: Trash2, destructive: true, disabled: busy, onSelect: () => setDeleting(stored) },
        ] : undefined;
        return (
          <RailRow key={entry.id} active={view.space === entry.id} onClick={() => dispatch({ type: "setSpace", space: entry.id })}
            icon={icon} accent={accent} label={label} count={secrets === null ? undefined : entry.count} dot={accent}
            tooltip={stored?.confidential ? `${label} · ${t("secrets.workspace.spaces.confidential")}` : undefined}
            menu={menu} menuLabel={t("rail.spaces.actions")} />
        );
      })}
      {expanded && rows.length === 0 && <RailHint>{t("rail.spaces.noMatch")}</RailHint>}
      {spaces.length > RAIL_LIMIT && (
        <button type="button" className="rail-more-toggle" onClick={() => { setExpanded(!expanded); setFilter(""); }}>
          {expanded ? t("rail.showFewer") : t("rail.showAll", { count: spaces.length })}
        </button>
      )}
      {storedSpaces.length === 0 && (spaces.length > 2
        ? <RailHint>{t("rail.spaces.derivedHint")}</RailHint>
        : <RailHint title={t("secrets.workspace.spaces.emptyTitle")}>{t("secrets.workspace.spaces.emptyBody")}</RailHint>)}
      <SpaceEditor open={editing !== undefined} space={editing ?? null} members={editingMembers} secretNames={secretNames}
        onClose={() => setEditing(undefined)}
        onSaved={(saved) => {
          const wasNew = editing === null;
          setEditing(undefined);
          // The new space is chosen once the stored spaces know it; chosen
          // earlier, the view would drop it as unknown.
          void reloadSpaces().then(() => {
            if (wasNew) dispatch({ type: "setSpace", space: `space:${saved.id}` });
          });
        }} />
      <ConfirmDialog open={deleting !== null} destructive title={t("create.space.deleteTitle")}
        body={t("create.space.deleteBody", { name: deleting?.name ?? "" })}
        confirmLabel={t("secrets.workspace.spaces.delete")} cancelLabel={t("common.cancel")}
        onConfirm={remove} onCancel={() => setDeleting(null)} />
    </RailSection>
  );
});

// Memoised: it renders again only when its own parts of the view change.
const FavoritesRail = memo(function FavoritesRail() {
  const { t } = useI18n();
  const { favorites, secrets, view, dispatch } = useSteadyView();
  const names = useMemo(() => {
    const loaded = new Set((secrets ?? []).map((s) => s.name));
    return [...favorites].filter((n) => loaded.has(n)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }, [favorites, secrets]);
  if (names.length === 0) return null;
  return (
    <RailSection id="favorites" title={t("secrets.workspace.favorites.title")} count={names.length}>
      {names.map((n) => (
        <RailRow key={n} active={view.activeName === n} onClick={() => dispatch({ type: "setActive", name: n })}
          icon={<Star size={14} className="text-warn" fill="currentColor" aria-hidden="true" />}
          label={<span className="font-mono text-xs">{n}</span>} tooltip={n} />
      ))}
    </RailSection>
  );
});

const smartStyle: Record<SmartView, { icon: LucideIcon; accent: string }> = {
  rotation_overdue: { icon: TriangleAlert, accent: "var(--color-bad)" },
  production: { icon: CircleDot, accent: "var(--color-warn)" },
  protected: { icon: Lock, accent: "var(--color-accent)" },
  unused_90d: { icon: Moon, accent: "var(--color-paper-faint)" },
  untagged: { icon: Hash, accent: "var(--color-paper-faint)" },
};

// The smart views' icons are made once, so the counts that follow every
// keystroke in the filter render only the count.
const smartIcons = Object.fromEntries(SMART_VIEWS.map((sv) => {
  const I = smartStyle[sv].icon;
  return [sv, <I size={14} aria-hidden="true" />];
})) as Record<SmartView, ReactNode>;

const SmartViewRow = memo(function SmartViewRow({ sv, active, label, count, dispatch }: {
  sv: SmartView; active: boolean; label: string; count: number | undefined; dispatch: Dispatch<ViewAction>;
}) {
  return (
    <RailRow active={active} accent={smartStyle[sv].accent} icon={smartIcons[sv]} label={label} count={count}
      onClick={() => dispatch({ type: "setSmartView", view: active ? null : sv })} />
  );
});

function SmartViewsRail() {
  const { t } = useI18n();
  const { smartCounts, secrets, view, dispatch } = useSecretsView();
  return (
    <RailSection id="smart" title={t("secrets.workspace.smart.title")} count={0}>
      {SMART_VIEWS.map((sv) => (
        <SmartViewRow key={sv} sv={sv} active={view.smartView === sv} label={t(`secrets.workspace.smart.${sv}`)}
          count={secrets === null ? undefined : smartCounts[sv]}
          dispatch={dispatch} />
      ))}
    </RailSection>
  );
}

export function ProjectNameDialog({ open, title, initial, submitLabel, onCancel, onSubmit }: {
  open: boolean; title: string; initial: string; submitLabel: string; onCancel: () => void; onSubmit: (name: string) => void;
}) {
  const { t } = useI18n();
  const titleId = useId();
  const [name, setName] = useState(initial);
  const [missing, setMissing] = useState(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    setName(initial);
    setMissing(false);
    const id = setTimeout(() => ref.current?.focus(), 0);
    return () => clearTimeout(id);
  }, [open, initial]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (name.trim() === "") {
      setMissing(true);
      return;
    }
    onSubmit(name.trim());
  };
  return (
    <ModalDialog open={open} onClose={onCancel} titleId={titleId}>
      <form className="flex w-[26rem] max-w-full flex-col gap-3 p-5" onSubmit={submit} noValidate>
        <h2 id={titleId} className="text-base font-semibold">{title}</h2>
        <label className="flex flex-col gap-1 text-sm">
          <span className="font-medium">{t("governance.projects.nameLabel")}</span>
          <input ref={ref} className="input" maxLength={120} value={name} placeholder={t("governance.projects.namePlaceholder")}
            aria-invalid={missing || undefined} onChange={(e) => { setName(e.target.value); setMissing(false); }} />
          {missing && <span className="text-xs text-bad" role="alert">{t("governance.projects.nameRequired")}</span>}
        </label>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn" onClick={onCancel}>{t("common.cancel")}</button>
          <button type="submit" className="btn btn-primary">{submitLabel}</button>
        </div>
      </form>
    </ModalDialog>
  );
}

type NameTarget = { mode: "create" } | { mode: "rename"; project: Project } | null;
type ConfirmTarget = { mode: "archive" | "delete"; project: Project } | null;

// Memoised: it renders again only when its own parts of the view change.
const ProjectsRail = memo(function ProjectsRail() {
  const { t, locale } = useI18n();
  const { secrets, onListLoaded, view, dispatch, setActionError } = useSteadyView();
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [busy, setBusy] = useState(false);
  const [naming, setNaming] = useState<NameTarget>(null);
  const [confirming, setConfirming] = useState<ConfirmTarget>(null);

  const load = useCallback(async () => {
    try {
      const list = await commandClient.projectList();
      setProjects((held) => (held !== null && sameJson(held, list) ? held : list));
    } catch (e) {
      setProjects(isLockedError(e) ? null : []);
    }
  }, []);
  // With every list load, as the stored spaces are; at once when the rail
  // comes after the list was loaded. Not while the vault is locked, when no
  // list loads.
  const listIn = useRef(secrets !== null);
  listIn.current = secrets !== null;
  useEffect(() => {
    if (listIn.current) void load();
    return onListLoaded(() => void load());
  }, [onListLoaded, load]);

  useEffect(() => {
    if (projects !== null && view.projectId !== null && !projects.some((p) => p.id === view.projectId)) {
      dispatch({ type: "setProject", projectId: null });
    }
  }, [projects, view.projectId, dispatch]);

  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const s of secrets ?? []) {
      for (const id of new Set((s.inventory?.project_ids ?? []).map((p) => p.trim().toLowerCase()))) m.set(id, (m.get(id) ?? 0) + 1);
    }
    return m;
  }, [secrets]);

  const wrap = async (change: () => Promise<unknown>) => {
    setBusy(true);
    setActionError(null);
    try {
      await change();
      await load();
    } catch (e) {
      setActionError(secretErrorMessage(e, t));
    } finally {
      setBusy(false);
    }
  };

  if (projects === null) return null;
  const archived = projects.filter((p) => p.status === "archived");
  const rows = projects
    .filter((p) => p.status !== "archived" || showArchived || p.id === view.projectId)
    .sort((a, b) => textCollator(locale).compare(a.name, b.name));

  const submitName = (name: string) => {
    const target = naming;
    setNaming(null);
    if (!target) return;
    if (target.mode === "create") void wrap(() => commandClient.projectCreate({ name }));
    else if (name !== target.project.name) void wrap(() => commandClient.projectUpdate(target.project.id, { name }));
  };

  const confirm = () => {
    const c = confirming;
    setConfirming(null);
    if (!c) return;
    if (c.mode === "archive") void wrap(() => commandClient.projectUpdate(c.project.id, { status: "archived" }));
    else {
      void wrap(async () => {
        await commandClient.projectDelete(c.project.id);
        if (view.projectId === c.project.id) dispatch({ type: "setProject", projectId: null });
      });
    }
  };

  return (
    <RailSection id="projects" title={t("governance.projects.title")} count={rows.length}
      action={
        <span className="flex items-center">
          {view.projectId !== null && (
            <RailAction label={t("governance.projects.clearFilter")} icon={X} onClick={() => dispatch({ type: "setProject", projectId: null })} />
          )}
          <RailAction label={t("governance.projects.new")} icon={Plus} disabled={busy} onClick={() => setNaming({ mode: "create" })} />
        </span>
      }>
      {rows.map((p) => {
        const isArchived = p.status === "archived";
        const menu: MenuItem[] = [
          { label: t("governance.projects.rename"), icon: Pencil, disabled: busy, onSelect: () => setNaming({ mode: "rename", project: p }) },
          isArchived
            ? { label: t("governance.projects.unarchive"), icon: ArchiveRestore, disabled: busy, onSelect: () => void wrap(() => commandClient.projectUpdate(p.id, { status: "active" })) }
            : { label: t("governance.projects.archive"), icon: Archive, disabled: busy, onSelect: () => setConfirming({ mode: "archive", project: p }) },
          { label: t("governance.projects.delete"), icon: Trash2, destructive: true, disabled: busy, onSelect: () => setConfirming({ mode: "delete", project: p }) },
        ];
        return (
          <RailRow key={p.id} active={view.projectId === p.id} dim={isArchived} icon={<FolderGit2 size={14} aria-hidden="true" />}
            label={<>{p.name}{isArchived && <span className="rail-tag">{t("governance.projects.archived")}</span>}</>}
            tooltip={p.confidential === true ? `${p.name} · ${t("governance.projects.confidential")}` : p.name}
            count={secrets === null ? undefined : counts.get(p.id.trim().toLowerCase()) ?? 0}
            onClick={() => dispatch({ type: "setProject", projectId: view.projectId === p.id ? null : p.id })}
            menu={menu} menuLabel={t("rail.projects.actions")} />
        );
      })}
      {projects.length === 0 && <RailHint title={t("governance.projects.emptyTitle")}>{t("governance.projects.emptyBody")}</RailHint>}
      {archived.length > 0 && (
        <button type="button" className="rail-more-toggle" onClick={() => setShowArchived(!showArchived)}>
          {showArchived ? t("governance.projects.hideArchived") : `${t("governance.projects.showArchived")} (${archived.length})`}
        </button>
      )}
      <ProjectNameDialog open={naming !== null}
        title={t(naming?.mode === "rename" ? "governance.projects.renameTitle" : "governance.projects.createTitle")}
        initial={naming?.mode === "rename" ? naming.project.name : ""}
        submitLabel={t(naming?.mode === "rename" ? "common.save" : "governance.projects.create")}
        onCancel={() => setNaming(null)} onSubmit={submitName} />
      <ConfirmDialog open={confirming !== null} destructive={confirming?.mode === "delete"}
        title={t(confirming?.mode === "delete" ? "governance.projects.deleteTitle" : "governance.projects.archiveTitle", { name: confirming?.project.name ?? "" })}
        body={t(confirming?.mode === "delete" ? "governance.projects.deleteBody" : "governance.projects.archiveBody")}
        confirmLabel={t(confirming?.mode === "delete" ? "governance.projects.deleteConfirm" : "governance.projects.archiveConfirm")}
        cancelLabel={t("common.cancel")} onConfirm={confirm} onCancel={() => setConfirming(null)} />
    </RailSection>
  );
});

const axisIcon: Record<GroupAxis, LucideIcon> = {
  kind: Shapes, client: Building2, provider: Server, project: FolderGit2, environment: Layers, none: List,
};

// Memoised: it renders again only when its own parts of the view change.
const GroupByRail = memo(function GroupByRail() {
  const { t } = useI18n();
  const { view, dispatch } = useSteadyView();
  return (
    <RailSection id="groupBy" title={t("secrets.workspace.groupBy.title")} count={0}>
      <div role="radiogroup" aria-label={t("secrets.workspace.groupBy.title")} className="flex flex-col gap-px">
        {GROUP_AXES.map((axis) => {
          const I = axisIcon[axis];
          return (
            <button key={axis} type="button" role="radio" aria-checked={view.groupBy === axis}
              className={`rail-main rail-radio ${view.groupBy === axis ? "is-active" : ""}`} onClick={() => dispatch({ type: "setGroupBy", axis })}>
              <I size={14} aria-hidden="true" />
              <span>{t(`secrets.workspace.groupBy.${axis}`)}</span>
            </button>
          );
        })}
      </div>
    </RailSection>
  );
});

export function WorkspaceRails() {
  const { t } = useI18n();
  return (
    <nav aria-label={t("a11y.secretsNav")} className="workspace-rails flex flex-col gap-3">
      <SpacesRail />
      <FavoritesRail />
      <SmartViewsRail />
      <ProjectsRail />
      <GroupByRail />
    </nav>
  );
}
