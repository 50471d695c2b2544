// The secrets workspace's one state holder: the view, the loaded secrets and
// spaces, everything derived from them, and the actions that change secrets
// from the workspace.
import {
  createContext, startTransition, useCallback, useContext, useEffect, useMemo, useReducer, useRef, useState, type Dispatch, type ReactNode,
} from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { forgetFavorite, syncFavorites, toggleFavorite, useFavorites } from "../favorites/favorites";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { isLockedError, isTooLargeError, listFailureText, secretErrorMessage } from "../lib/errors";
import { sameJson } from "../lib/sameJson";
import type { SecretEnv, SecretMeta, SecretTier } from "../lib/types";
import { useClearedWhenDaemonAnswers } from "../vault/daemonAnswers";
import { onUnlockedHere } from "../vault/unlocks";
import { usePolling } from "../vault/usePolling";
import { useVaultStatus } from "../vault/VaultStatusProvider";
import { useRevealCopy, type RevealCopy } from "../widgets/useRevealCopy";
import {
  addressQuery, analyse, chosenMembers, defaultView, filterContext, matchAll, groupSorted, indexList, initialView, railSpaces, SESSION_KEY,
  sessionText, sortSecrets, validSpaceIds, viewReducer, type FacetCat, type Group, type RailSpace, type SmartView,
  type SpaceEntry, type ViewAction, type ViewState,
} from "./viewState";

export const LIST_POLL_MS = 10_000;
/** How long the filter text must rest before the address follows it. */
export const ADDRESS_PAUSE_MS = 250;
export const NARROW_QUERY = "(max-width: 899px)";
const WARM_FROM = 500;
const WARM_PASSES = 3;
const WARM_GAP_MS = 50;

export interface BulkChange {
  addTags?: string[];
  setEnv?: SecretEnv | null;
  setTier?: SecretTier | null;
  setClient?: string | null;
}

export interface SecretsView extends RevealCopy {
  view: ViewState;
  dispatch: Dispatch<ViewAction>;
  secrets: SecretMeta[] | null;
  loading: boolean;
  error: string | null;
  refreshing: boolean;
  refresh: () => Promise<void>;
  actionError: string | null;
  setActionError: (text: string | null) => void;
  spaces: RailSpace[];
  storedSpaces: SpaceEntry[];
  spaceMembers: ReadonlySet<string> | null;
  reloadSpaces: () => Promise<void>;
  groups: Group[];
  smartCounts: Record<SmartView, number>;
  facets: Record<FacetCat, Map<string, number>>;
  visibleCount: number;
  totalCount: number;
  isNarrow: boolean;
  active: SecretMeta | null;
  favorites: ReadonlySet<string>;
  toggleFavorite: (name: string) => void;
  pendingDelete: string | null;
  requestDelete: (name: string) => void;
  confirmDelete: () => Promise<void>;
  cancelDelete: () => void;
  bulkBusy: boolean;
  bulkApply: (change: BulkChange) => Promise<{ ok: number; failed: number }>;
}

/**
 * The parts of the workspace that stay put while the filter text changes:
 * the rails and the bulk editor read these, so a keystroke in the filter
 * does not render them again.
 */
export interface SteadyView {
  view: Pick<ViewState, "space" | "projectId" | "groupBy" | "activeName" | "selected">;
  dispatch: Dispatch<ViewAction>;
  secrets: SecretMeta[] | null;
  /**
   * Calls `listener` with every list load, even one that keeps `secrets`, as
   * the list is asked for; answers the function that stops it. Nothing
   * renders for a load itself.
   */
  onListLoaded: (listener: () => void) => () => void;
  spaces: RailSpace[];
  storedSpaces: SpaceEntry[];
  reloadSpaces: () => Promise<void>;
  favorites: ReadonlySet<string>;
  setActionError: (text: string | null) => void;
  bulkBusy: boolean;
  bulkApply: (change: BulkChange) => Promise<{ ok: number; failed: number }>;
}

/**
 * What the page around the list reads (its header, notices, dialogs and the
 * side panel): none of it follows the filter text, so a keystroke in the
 * filter renders only the list and the counts.
 */
export type PageView = Pick<
  SecretsView,
  | keyof RevealCopy
  | "dispatch"
  | "secrets"
  | "storedSpaces"
  | "error"
  | "refreshing"
  | "refresh"
  | "actionError"
  | "setActionError"
  | "isNarrow"
  | "active"
  | "favorites"
  | "toggleFavorite"
  | "pendingDelete"
  | "requestDelete"
  | "confirmDelete"
  | "cancelDelete"
> & { space: string };

const Ctx = createContext<SecretsView | null>(null);
const SteadyCtx = createContext<SteadyView | null>(null);
const PageCtx = createContext<PageView | null>(null);

export function usePageView(): PageView {
  const v = useContext(PageCtx);
  if (!v) throw new Error("usePageView must be used inside <SecretsViewProvider>");
  return v;
}

export function useSteadyView(): SteadyView {
  const v = useContext(SteadyCtx);
  if (!v) throw new Error("useSteadyView must be used inside <SecretsViewProvider>");
  return v;
}

export function useSecretsView(): SecretsView {
  const v = useContext(Ctx);
  if (!v) throw new Error("useSecretsView must be used inside <SecretsViewProvider>");
  return v;
}

export function useMediaQuery(query: string): boolean {
  const get = () => typeof window.matchMedia === "function" && window.matchMedia(query).matches;
  const [matches, setMatches] = useState(get);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(query);
    const on = () => setMatches(mq.matches);
    on();
    mq.addEventListener?.("change", on);
    return () => mq.removeEventListener?.("change", on);
  }, [query]);
  return matches;
}

function readSession(): string | null {
  try {
    return sessionStorage.getItem(SESSION_KEY);
  } catch {
    return null;
  }
}

function hashQuery(search: string): string {
  return search.startsWith("?") ? search.slice(1) : search;
}

export function SecretsViewProvider({ children }: { children: ReactNode }) {
  const { t, locale } = useI18n();
  const { status } = useVaultStatus();
  const location = useLocation();
  const navigate = useNavigate();
  const [view, dispatch] = useReducer(viewReducer, undefined, () => initialView(readSession(), hashQuery(location.search)));
  const [secrets, setSecrets] = useState<SecretMeta[] | null>(null);
  // What goes with each list load (the stored spaces, the projects) runs even
  // when the list itself is kept, without rendering anything for the load.
  const loadListeners = useRef(new Set<() => void>());
  const onListLoaded = useCallback((listener: () => void) => {
    loadListeners.current.add(listener);
    return () => {
      loadListeners.current.delete(listener);
    };
  }, []);
  const [stored, setStored] = useState<SpaceEntry[]>([]);
  const [storedLoaded, setStoredLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [bulkBusy, setBulkBusy] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const favorites = useFavorites();
  const isNarrow = useMediaQuery(NARROW_QUERY);
  const rc = useRevealCopy(setActionError);
  // The hook answers a new object on every render; only its members matter.
  const reveal = useMemo<RevealCopy>(
    () => ({ ...rc }),
    [rc.reveal, rc.copy, rc.pendingCaptureOverride, rc.onReveal, rc.onHide, rc.onCopy, rc.onConfirmCaptureOverride, rc.cancelCaptureOverride],
  );
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const unlocked = status?.unlocked === true;

  // Persistence: the session key while unlocked, the address always. The
  // session holds the facets, the sort and the collapsed groups only, so a
  // keystroke in the filter leaves it alone.
  const sessionPart = sessionText(view);
  useEffect(() => {
    try {
      if (unlocked) sessionStorage.setItem(SESSION_KEY, sessionPart);
      else if (status !== null) sessionStorage.removeItem(SESSION_KEY);
    } catch {
      // Storage may be full or disabled; the view still works.
    }
  }, [sessionPart, unlocked, status]);

  const query = addressQuery(view);
  const typedOnly = addressQuery({ ...view, query: "" });
  const locRef = useRef(location);
  locRef.current = location;
  const lastTypedOnly = useRef(typedOnly);
  useEffect(() => {
    const sameRest = lastTypedOnly.current === typedOnly;
    lastTypedOnly.current = typedOnly;
    const loc = locRef.current;
    if (hashQuery(loc.search) === query) return;
    // Writing the address re-renders the whole frame. As a transition it
    // never holds up a keystroke, and while the filter text changes it waits
    // for a pause in the typing instead of rendering the frame once a key.
    const write = () =>
      startTransition(() => {
        const at = locRef.current;
        void navigate({ pathname: at.pathname, search: query ? `?${query}` : "" }, { replace: true, state: at.state });
      });
    if (!sameRest) {
      write();
      return;
    }
    const timer = setTimeout(write, ADDRESS_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [query, typedOnly, navigate]);

  const reloadSpaces = useCallback(async () => {
    try {
      const list = await commandClient.spaceList();
      if (!alive.current) return;
      setStored((held) => (sameJson(held, list) ? held : list));
      setStoredLoaded(true);
    } catch (e) {
      if (!alive.current) return;
      setStored((held) => (held.length === 0 ? held : []));
      if (!isLockedError(e)) setStoredLoaded(true);
    }
  }, []);

  // What goes with a list load: the stored spaces and the projects.
  const readWithList = useCallback(() => {
    void reloadSpaces();
    for (const l of [...loadListeners.current]) l();
  }, [reloadSpaces]);

  // The list asked for the moment this window unlocked the vault, before the
  // page renders anything for the unlock, with the spaces and projects asked
  // just before it (their short answers come in first, so that the list's
  // first showing has them rather than being drawn again when they come);
  // the load that follows the unlock takes it instead of asking again.
  const ahead = useRef<Promise<SecretMeta[]> | null>(null);
  useEffect(() => onUnlockedHere(() => {
    readWithList();
    const early = commandClient.listSecrets(null);
    early.catch(() => {});
    ahead.current = early;
  }), [readWithList]);

  // The list the last load brought, or null before the first load and after
  // a failed one: what tells a poll that brings the same list.
  const lastList = useRef<SecretMeta[] | null>(null);

  // Loading. The busy state (the refresh button's spinning icon) shows for the
  // loads a person asks for; a background poll that finds the same list
  // changes nothing on screen and asks for nothing more.
  const load = useCallback(async (shown: boolean) => {
    if (shown) setRefreshing(true);
    // The stored spaces and the projects go with the list: at the first load
    // and at a load a person asks for they are read beside it, not after it
    // (their short answers are in before the list's, so that the list's first
    // showing already has them instead of working out everything derived from
    // the list again when they come); at a poll, only when the list changed.
    // A list asked for at the unlock had them asked with it.
    const early = ahead.current;
    ahead.current = null;
    const beside = shown || lastList.current === null;
    if (beside && early === null) readWithList();
    try {
      const list = await (early ?? commandClient.listSecrets(null));
      if (!alive.current) return;
      const before = lastList.current;
      const changed = before === null || !sameJson(before, list);
      lastList.current = changed ? list : before;
      if (changed && !beside) readWithList();
      // A poll that brings the same list keeps the one on screen: nothing
      // derived from it is worked out again, and the copy just read is let go
      // at once instead of taking the place of the old one in the heap.
      setSecrets((held) => (held !== null && sameJson(held, list) ? held : list));
      void syncFavorites(list);
      setError(null);
    } catch (e) {
      if (!alive.current) return;
      lastList.current = null;
      if (isLockedError(e)) {
        setSecrets(null);
        setError(null);
      } else {
        // A list over the reply limit fails the same way at every poll: it
        // says what the person can do instead of the transport's text, and
        // the list shown before goes, as it is no longer the vault's.
        if (isTooLargeError(e)) setSecrets(null);
        setError(listFailureText(e, t));
        return;
      }
    } finally {
      if (alive.current && shown) setRefreshing(false);
    }
  }, [t, readWithList]);

  const refresh = useCallback(() => load(true), [load]);
  // What failed because the daemon was out of reach goes when it answers
  // again: the action's error line, and the list, read again at once.
  const clearAction = useCallback(() => setActionError(null), []);
  useClearedWhenDaemonAnswers(actionError, clearAction, t);
  const reload = useCallback(() => void load(false), [load]);
  useClearedWhenDaemonAnswers(error, reload, t);
  // Also at once whenever the vault becomes unlocked (usePolling); each load
  // reads the spaces and projects beside the list.
  usePolling(useCallback(() => load(false), [load]), LIST_POLL_MS);

  useEffect(() => {
    if (secrets === null) return;
    dispatch({
      type: "pruneMissing",
      present: new Set(secrets.map((s) => s.name)),
      spaces: validSpaceIds(secrets, stored, storedLoaded, view.space),
    });
  }, [secrets, stored, storedLoaded, view.space]);

  // Derived values.
  const list = useMemo(() => secrets ?? [], [secrets]);
  const spaces = useMemo(() => railSpaces(list, stored, locale), [list, stored, locale]);
  const spaceMembers = useMemo(() => chosenMembers(view.space, stored), [view.space, stored]);
  // The time is taken when the list or the view changes, so smart views stay stable between renders.
  const ctx = useMemo(
    () => filterContext(view, stored, Date.now()),
    [view.space, stored, view.projectId, view.smartView, view.facetFilters, view.query, list],
  );
  // Sorting the whole list once per list and sort order lets every filter pass keep that order.
  const index = useMemo(() => indexList(sortSecrets(list, view.sort, locale), Date.now()), [list, view.sort, locale]);
  const analysis = useMemo(() => analyse(index, ctx), [index, ctx]);
  const visible = analysis.visible;
  const smart = analysis.smartCounts;
  const facets = analysis.facets;
  const groups = useMemo(() => groupSorted(visible, view.groupBy, locale), [visible, view.groupBy, locale]);
  // The first keystroke in the filter would otherwise be the first run of the
  // per-secret filter path, in the script engine's slowest tier: a few passes
  // over a long list while the page is idle have it compiled by then. They
  // change nothing.
  useEffect(() => {
    if (index.list.length < WARM_FROM) return;
    let passes = WARM_PASSES;
    let timer: ReturnType<typeof setTimeout>;
    const pass = () => {
      const all = { ...filterContext(defaultView(), [], index.now), match: matchAll(index.now) };
      groupSorted(analyse(index, all).visible, "kind", locale).flatMap((g) => g.secrets.map((s) => s.name));
      passes -= 1;
      if (passes > 0) timer = setTimeout(pass, WARM_GAP_MS);
    };
    timer = setTimeout(pass, WARM_GAP_MS);
    return () => clearTimeout(timer);
  }, [index, locale]);
  const active = useMemo(() => (view.activeName === null ? null : list.find((s) => s.name === view.activeName) ?? null), [list, view.activeName]);

  const pin = useCallback((name: string) => void toggleFavorite(name), []);
  const cancelDelete = useCallback(() => setPendingDelete(null), []);

  // Single delete.
  const confirmDelete = useCallback(async () => {
    const name = pendingDelete;
    setPendingDelete(null);
    if (name === null) return;
    setActionError(null);
    try {
      await commandClient.softDeleteSecret(name);
      forgetFavorite(name);
      if (view.activeName === name) dispatch({ type: "setActive", name: null });
      await refresh();
    } catch (e) {
      setActionError(secretErrorMessage(e, t));
    }
  }, [pendingDelete, view.activeName, refresh, t]);

  // Bulk metadata change, one secret at a time in selection order.
  const selectedRef = useRef(view.selected);
  selectedRef.current = view.selected;
  const selectModeRef = useRef(view.selectMode);
  selectModeRef.current = view.selectMode;
  const bulkApply = useCallback(async (change: BulkChange) => {
    const names = [...selectedRef.current];
    if (names.length === 0) return { ok: 0, failed: 0 };
    setBulkBusy(true);
    setActionError(null);
    let ok = 0;
    let failed = 0;
    const tags = change.addTags ?? [];
    const metadata = tags.length > 0 || change.setEnv !== undefined || change.setTier !== undefined;
    for (const name of names) {
      try {
        if (metadata) await commandClient.updateSecretMetadata({ name, add: tags, env: change.setEnv, tier: change.setTier });
        if (change.setClient !== undefined) {
          await commandClient.setInventory(name, change.setClient === null ? { clear_client: true } : { client: change.setClient });
        }
        ok += 1;
      } catch {
        failed += 1;
      }
    }
    if (alive.current) setBulkBusy(false);
    await refresh();
    if (selectModeRef.current) dispatch({ type: "toggleSelectMode" });
    return { ok, failed };
  }, [refresh]);

  // Only a list on its way is loading: a failed load, or a vault seen
  // locked, ends the placeholder rows (and their animation).
  const loading = secrets === null && error === null && status?.unlocked !== false;
  const value = useMemo<SecretsView>(() => ({
    ...reveal,
    view, dispatch, secrets, loading, error, refreshing, refresh, actionError, setActionError,
    spaces, storedSpaces: stored, spaceMembers, reloadSpaces, groups, smartCounts: smart, facets,
    visibleCount: visible.length, totalCount: list.length, isNarrow, active, favorites,
    toggleFavorite: pin,
    pendingDelete, requestDelete: setPendingDelete, confirmDelete, cancelDelete,
    bulkBusy, bulkApply,
  }), [reveal, view, secrets, loading, error, refreshing, refresh, actionError, spaces, stored, spaceMembers, reloadSpaces, groups, smart,
    facets, visible.length, list.length, isNarrow, active, favorites, pin, pendingDelete, confirmDelete, cancelDelete, bulkBusy, bulkApply]);

  const steadyView = useMemo(
    () => ({ space: view.space, projectId: view.projectId, groupBy: view.groupBy, activeName: view.activeName, selected: view.selected }),
    [view.space, view.projectId, view.groupBy, view.activeName, view.selected],
  );
  const steady = useMemo<SteadyView>(() => ({
    view: steadyView, dispatch, secrets, onListLoaded, spaces, storedSpaces: stored, reloadSpaces, favorites, setActionError, bulkBusy,
    bulkApply,
  }), [steadyView, secrets, onListLoaded, spaces, stored, reloadSpaces, favorites, bulkBusy, bulkApply]);

  const page = useMemo<PageView>(() => ({
    ...reveal,
    dispatch, space: view.space, secrets, storedSpaces: stored, error, refreshing, refresh, actionError, setActionError, isNarrow, active,
    favorites, toggleFavorite: pin, pendingDelete, requestDelete: setPendingDelete, confirmDelete, cancelDelete,
  }), [reveal, view.space, secrets, stored, error, refreshing, refresh, actionError, isNarrow, active, favorites, pin, pendingDelete,
    confirmDelete, cancelDelete]);

  return (
    <Ctx.Provider value={value}>
      <SteadyCtx.Provider value={steady}>
        <PageCtx.Provider value={page}>{children}</PageCtx.Provider>
      </SteadyCtx.Provider>
    </Ctx.Provider>
  );
}
