import { Activity, HeartPulse, KeyRound, Lock, PanelLeft, Settings, ShieldExclamationPoint } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { Outlet, useLocation, useNavigate } from "react-router-dom";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { hasMod, isApple } from "../lib/platform";
import { CommandPalette } from "../palette/CommandPalette";
import { useShellEvent } from "../shell/useShellEvent";
import { KeyholeMark } from "../vault/KeyholeMark";
import { LockOverlay } from "../vault/LockOverlay";
import { useRequests } from "../vault/toldRequests";
import { useVaultStatus } from "../vault/VaultStatusProvider";
import { ToastStack } from "../widgets/toast";
import { NavItem } from "./NavItem";
import { readStored, store, unstore } from "../lib/storage";
import {
  clampSidebarWidth, parseSidebarWidth, SIDEBAR_COLLAPSED_KEY, SIDEBAR_DEFAULT, SIDEBAR_MAX, SIDEBAR_MIN, SIDEBAR_WIDTH_KEY,
} from "./sidebar";
import {
  lastUpdateCheck, readUpdateAvailable, UPDATE_AVAILABLE_KEY, UPDATE_CHECK_INTERVAL_MS, UPDATE_CHECKED_AT_KEY,
} from "./updates";

const NARROW_QUERY = "(max-width: 880px)";

/** The running application's version, asked of the shell once, lazily. */
let versionPromise: Promise<string> | null = null;
function appVersion(): Promise<string> {
  versionPromise ??= import("../shell/app").then((m) => m.getVersion()).then((v) => (typeof v === "string" ? v : ""), () => "");
  return versionPromise;
}

function useSidebarWidth() {
  const [width, setWidth] = useState(() => parseSidebarWidth(readStored(SIDEBAR_WIDTH_KEY)));
  const aside = useRef<HTMLElement>(null);
  const dragging = useRef(false);
  const latest = useRef(width);
  latest.current = width;

  const commit = (w: number) => {
    setWidth(w);
    store(SIDEBAR_WIDTH_KEY, String(w));
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    dragging.current = true;
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragging.current || !aside.current) return;
    setWidth(clampSidebarWidth(e.clientX - aside.current.getBoundingClientRect().left));
  };
  const end = () => {
    if (!dragging.current) return;
    dragging.current = false;
    store(SIDEBAR_WIDTH_KEY, String(latest.current));
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      commit(clampSidebarWidth(latest.current + (e.key === "ArrowRight" ? 16 : -16)));
    }
  };
  const handlers = {
    onPointerDown, onPointerMove, onPointerUp: end, onPointerCancel: end, onLostPointerCapture: end,
    onDoubleClick: () => commit(SIDEBAR_DEFAULT), onKeyDown,
  };
  return { width, aside, handlers };
}

// The rotations already due, for the health badge.
const readRotationDue = () => commandClient.rotationDue(0);

export function AppShell() {
  const { t } = useI18n();
  const { locked, lock } = useVaultStatus();
  const location = useLocation();
  const navigate = useNavigate();
  const path = location.pathname;
  const approvePath = path.startsWith("/approve/");

  const [paletteOpen, setPaletteOpen] = useState(false);
  // Until the lock screen has been drawn, the frame under it is left out of
  // layout and painting: the window's first frame draws only the lock
  // screen. Then the frame is laid out beneath it, so that an unlock has only
  // the vault's data to draw, not the whole frame for the first time. Later
  // locks keep it laid out, with its scroll positions.
  const [framePainted, setFramePainted] = useState(!locked);
  if (!locked && !framePainted) setFramePainted(true);
  useEffect(() => {
    if (framePainted || typeof requestAnimationFrame === "undefined") return;
    // The first callback runs before the frame that draws the lock screen,
    // the second after it.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setFramePainted(true));
    });
    return () => cancelAnimationFrame(frame);
  }, [framePainted]);
  const [collapsed, setCollapsed] = useState(() => readStored(SIDEBAR_COLLAPSED_KEY) === "1");
  const [approvals, setApprovals] = useState(0);
  const [healthCount, setHealthCount] = useState(0);
  const [updateDot, setUpdateDot] = useState(false);
  const seenReveals = useRef<Set<string>>(new Set());
  const { width, aside, handlers } = useSidebarWidth();

  // Background work: badges and reveal requests.
  useRequests("approvals", commandClient.pendingApprovals, (list) => setApprovals(list.length), 5_000);

  // The health badge: high-confidence findings and overdue rotations, as the
  // shell tells them (it reads them every 30 s) or as read here.
  const badge = useRef({ high: 0, overdue: 0 });
  useRequests("health", commandClient.secretHealthScan, (scan) => {
    badge.current.high = scan.findings.filter((f) => f.confidence === "high").length;
    setHealthCount(badge.current.high + badge.current.overdue);
  }, 30_000);
  useRequests("rotation", readRotationDue, (due) => {
    badge.current.overdue = due.filter((s) => (s.rotation?.days_remaining ?? 0) < 0).length;
    setHealthCount(badge.current.high + badge.current.overdue);
  }, 30_000);

  useRequests("reveals", commandClient.pendingRevealRequests, async (list) => {
    const seen = seenReveals.current;
    const ids = new Set(list.map((r) => r.id));
    let fresh = false;
    for (const id of ids) if (!seen.has(id)) fresh = true;
    seenReveals.current = ids;
    if (fresh) {
      await commandClient.showMainWindowCmd().catch(() => {});
      navigate("/secrets");
    }
  }, 5_000);

  // Once: update dot, onboarding, and the open-secret event.
  const pathRef = useRef(path);
  pathRef.current = path;
  useEffect(() => {
    let alive = true;
    void (async () => {
      const version = await appVersion();
      if (!alive) return;
      setUpdateDot(readUpdateAvailable(version) !== null);
      if (Date.now() - lastUpdateCheck() < UPDATE_CHECK_INTERVAL_MS) return;
      try {
        const r = await commandClient.checkForUpdate();
        if (!r.checked) return;
        store(UPDATE_CHECKED_AT_KEY, String(Date.now()));
        if (r.update_available && r.latest) {
          store(UPDATE_AVAILABLE_KEY, r.latest);
          if (alive) setUpdateDot(true);
        } else {
          unstore(UPDATE_AVAILABLE_KEY);
          if (alive) setUpdateDot(false);
        }
      } catch {
        // A failed check stores nothing.
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    commandClient.shouldLaunchOnboarding().then(
      (due) => {
        if (alive && due === true && pathRef.current === "/") navigate("/onboarding", { replace: true });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [navigate]);

  useShellEvent("open-secret", (payload) => {
    if (typeof payload === "string" && payload !== "") navigate(`/secrets/${encodeURIComponent(payload)}`);
  });

  // Keyboard shortcuts.
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!hasMod(e) || e.altKey || e.shiftKey) return;
      const key = e.key.toLowerCase();
      if (key === "k") {
        e.preventDefault();
        setPaletteOpen((open) => (lockedRef.current ? false : !open));
        return;
      }
      if (lockedRef.current) return;
      if (key === "n") {
        e.preventDefault();
        setPaletteOpen(false);
        navigate("/secrets", { state: { newSecret: Date.now() } });
      } else if (key === "l") {
        e.preventDefault();
        setPaletteOpen(false);
        void lock();
      } else if (key === ",") {
        e.preventDefault();
        setPaletteOpen(false);
        navigate("/settings");
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [navigate, lock]);

  useEffect(() => {
    if (locked) setPaletteOpen(false);
  }, [locked]);

  // A narrow window collapses the sidebar; it never expands it by itself.
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(NARROW_QUERY);
    const apply = () => {
      if (mq.matches) setCollapsed(true);
    };
    apply();
    mq.addEventListener?.("change", apply);
    return () => mq.removeEventListener?.("change", apply);
  }, []);

  const toggleSidebar = () => {
    setCollapsed((c) => {
      store(SIDEBAR_COLLAPSED_KEY, c ? "0" : "1");
      return !c;
    });
  };

  const closePalette = useCallback(() => setPaletteOpen(false), []);
  const fullBleed = path === "/secrets";
  const showHealthBadge = !locked && healthCount > 0;

  return (
    <div className="flex h-full flex-col">
      <header hidden={!framePainted} className={`drag-region flex h-12 flex-none items-center gap-2 border-b border-ink-800 pr-3 ${isApple() ? "pl-20" : "pl-3"}`}>
        {!approvePath && (
          <button
            type="button"
            className="icon-btn"
            title={t("a11y.toggleSidebar")}
            aria-label={t("a11y.toggleSidebar")}
            aria-pressed={!collapsed}
            onClick={toggleSidebar}
          >
            <PanelLeft size={17} aria-hidden="true" />
          </button>
        )}
        <div id="app-header-search-slot" className="flex min-w-0 flex-1 justify-center" />
        {!approvePath && !locked && (
          <button type="button" className="icon-btn" title={t("status.vault.lock")} aria-label={t("status.vault.lock")} onClick={() => void lock()}>
            <Lock size={16} aria-hidden="true" />
          </button>
        )}
      </header>
      <div hidden={!framePainted} className="flex min-h-0 flex-1">
        {!approvePath && (
          <>
            <aside
              ref={aside}
              aria-label={t("a11y.primaryNav")}
              className={`flex flex-none flex-col gap-1 overflow-y-auto border-r border-ink-800 p-3 scroll-thin ${collapsed ? "sidebar-collapsed w-[60px]" : ""}`}
              style={collapsed ? undefined : { width }}
            >
              <a
                href="#/"
                onClick={(e) => {
                  e.preventDefault();
                  navigate("/");
                }}
                className="mb-3 flex items-center gap-2 px-2 py-1 font-semibold tracking-tight text-paper"
                title="Orvanta"
                aria-label="Orvanta"
              >
                <KeyholeMark size={20} />
                <span className="nav-label">Orvanta</span>
              </a>
              <nav className="flex flex-col gap-0.5">
                <NavItem to="/" end icon={Lock} label={t("nav.status")} />
                <NavItem to="/secrets" icon={KeyRound} label={t("nav.secrets")} />
                <NavItem to="/activity" icon={Activity} label={t("nav.activity")} />
                <NavItem to="/health" icon={HeartPulse} label={t("nav.health")} badge={showHealthBadge ? healthCount : undefined} badgeTitle={t("nav.health.badge")} />
                <NavItem to="/approvals" icon={ShieldExclamationPoint} label={t("nav.approvals")} badge={approvals} badgeTitle={t("approve.badge.title")} />
                <NavItem to="/settings" icon={Settings} label={t("nav.settings")} dot={updateDot} dotTitle={t("nav.update.available")} />
              </nav>
              {/* Not laid out while empty: WebKit repaints a flexed box at every
                  layout of the page, each typed key included, and drawn in
                  software that repaint joins the field's into a far larger one. */}
              <div id="app-sidebar-secrets-slot" className="mt-3 flex min-h-0 flex-1 flex-col empty:hidden" />
            </aside>
            {!collapsed && (
              <div
                className="resizer"
                role="separator"
                aria-orientation="vertical"
                aria-label={t("rail.resize")}
                title={t("rail.resize")}
                aria-valuemin={SIDEBAR_MIN}
                aria-valuemax={SIDEBAR_MAX}
                aria-valuenow={width}
                tabIndex={0}
                {...handlers}
              />
            )}
          </>
        )}
        <main className={`min-w-0 flex-1 ${fullBleed ? "flex flex-col overflow-hidden" : "overflow-y-auto scroll-thin"}`}>
          {fullBleed ? (
            <Outlet />
          ) : (
            <div className="mx-auto flex min-h-full max-w-[64rem] flex-col px-8 py-8">
              <div className="flex-1">
                <Outlet />
              </div>
              <footer className="mt-10 text-center text-xs text-paper-faint">{t("footer.localOnly")}</footer>
            </div>
          )}
        </main>
      </div>
      <ToastStack />
      <CommandPalette open={paletteOpen && !locked} onClose={closePalette} />
      <LockOverlay />
    </div>
  );
}
