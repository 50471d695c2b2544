import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import type { SecretMeta } from "../lib/types";
import { useReallyLocked } from "../vault/VaultStatusProvider";
import { haystack, rankSecrets } from "./query";

export interface QuickSearch {
  query: string;
  setQuery: (q: string) => void;
  results: SecretMeta[];
  selected: number;
  setSelected: (i: number) => void;
  move: (step: number) => void;
  current: SecretMeta | null;
  loaded: boolean;
  /** Why the list could not be read, while none is held; null otherwise. */
  failure: unknown;
  /** A search is waiting for the whole list: the results shown are the last ones. */
  pending: boolean;
  total: number;
  reload: () => void;
  /** Takes a list the caller has just loaded, instead of loading one of its own. */
  adopt: (secrets: SecretMeta[]) => void;
  reset: () => void;
}

// Lists from this long have their searchable texts worked out ahead (see
// `warm`), this many records at a time, from this long after they came.
const WARM_FROM = 2000;
const WARM_SLICE = 2000;
const WARM_AFTER_MS = 200;

const clamp = (i: number, n: number) => (n === 0 ? -1 : Math.min(Math.max(i, 0), n - 1));

/** What a search with a blank query shows, kept in place of the whole list. */
interface Shown {
  records: SecretMeta[];
  total: number;
}

/**
 * Ranked search over the vault's secrets, for the palette, the popover and quick access.
 * The list is held only while the search is enabled (with `releaseWhenHidden`, only while
 * the page is visible; with `whileQuery`, only while the query is not blank): a closed
 * palette or a popover showing no results keeps no copy of the vault's list.
 *
 * With `keepShown`, a blank query holds only the records it shows and the number
 * of secrets; the whole list is loaded when a search starts and let go again when
 * the query is blank or the page is hidden. Until it arrives the results on
 * screen stay as they are, so they never blank out in between.
 */
export function useQuickSearch({ enabled, limit = 50, releaseWhenHidden = false, whileQuery = false, keepShown = false }: {
  enabled: boolean; limit?: number; releaseWhenHidden?: boolean; whileQuery?: boolean; keepShown?: boolean;
}): QuickSearch {
  const reallyLocked = useReallyLocked();
  const { locale } = useI18n();
  const [query, setQueryState] = useState("");
  const blank = query.trim() === "";
  const active = enabled && !reallyLocked && (!whileQuery || !blank);
  const [list, setList] = useState<SecretMeta[] | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  const [selectedRaw, setSelectedRaw] = useState(0);
  const alive = useRef(true);
  // Read when an answer arrives: whether the whole list is wanted then.
  const wantList = useRef(true);
  wantList.current = !keepShown || !blank;
  const keepOf = useRef((secrets: SecretMeta[]): Shown => ({ records: secrets, total: secrets.length }));
  keepOf.current = (secrets) => ({ records: rankSecrets(secrets, "", limit, Date.now(), locale), total: secrets.length });
  // A long list's searchable texts are worked out in slices while the window
  // waits for the first key, rather than all at that key.
  const warming = useRef<ReturnType<typeof setTimeout> | null>(null);
  const warm = useCallback((secrets: readonly SecretMeta[]) => {
    if (warming.current !== null) clearTimeout(warming.current);
    warming.current = null;
    if (secrets.length < WARM_FROM) return;
    let i = 0;
    const slice = () => {
      for (const end = Math.min(i + WARM_SLICE, secrets.length); i < end; i += 1) haystack(secrets[i]);
      warming.current = i < secrets.length ? setTimeout(slice, 0) : null;
    };
    warming.current = setTimeout(slice, WARM_AFTER_MS);
  }, []);
  const take = useCallback((secrets: SecretMeta[]) => {
    setFailure(null);
    if (wantList.current) {
      setList(secrets);
    } else {
      setShown(keepOf.current(secrets));
      setList(null);
      warm(secrets);
    }
  }, [warm]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (warming.current !== null) clearTimeout(warming.current);
    };
  }, []);

  const reload = useCallback(() => {
    commandClient.listSecrets(null).then(
      (secrets) => {
        if (alive.current) take(secrets);
      },
      (e: unknown) => {
        // Keep the previous list; without one, the failure ends the wait.
        if (alive.current) setFailure(e);
      },
    );
  }, [take]);

  useEffect(() => {
    if (active) reload();
  }, [active, reload]);

  useEffect(() => {
    if (active) return;
    setList(null);
    setShown(null);
  }, [active]);

  // keepShown: a search loads the whole list; a blank query keeps only what it shows.
  const searching = keepShown && active && !blank;
  const listRef = useRef(list);
  listRef.current = list;
  useEffect(() => {
    if (!keepShown || !active) return;
    if (searching) {
      reload();
    } else if (listRef.current !== null) {
      setShown(keepOf.current(listRef.current));
      setList(null);
    }
  }, [keepShown, active, searching, reload]);

  useEffect(() => {
    if (!releaseWhenHidden && !keepShown) return;
    const onVisibility = () => {
      if (document.visibilityState !== "hidden") return;
      if (releaseWhenHidden) {
        setList(null);
      } else if (listRef.current !== null) {
        setShown(keepOf.current(listRef.current));
        setList(null);
      }
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [releaseWhenHidden, keepShown]);

  const activeRef = useRef(active);
  activeRef.current = active;
  const adopt = useCallback((secrets: SecretMeta[]) => {
    if (alive.current && activeRef.current) take(secrets);
  }, [take]);

  const source = list ?? shown?.records ?? null;
  // A search waiting for the whole list keeps what is on screen until it comes.
  const waiting = keepShown && !blank && list === null;
  const lastResults = useRef<SecretMeta[]>([]);
  const results = useMemo(
    () => (waiting ? lastResults.current : source ? rankSecrets(source, query, limit, Date.now(), locale) : []),
    [waiting, source, query, limit, locale],
  );
  lastResults.current = results;
  const selected = clamp(selectedRaw, results.length);

  const setQuery = useCallback((q: string) => {
    setQueryState(q);
    setSelectedRaw(0);
  }, []);
  const reset = useCallback(() => {
    setQueryState("");
    setSelectedRaw(0);
  }, []);
  const setSelected = useCallback((i: number) => setSelectedRaw(i), []);
  const move = useCallback((step: number) => {
    setSelectedRaw((i) => clamp(clamp(i, results.length) + step, results.length));
  }, [results.length]);

  return {
    query, setQuery, results, selected, setSelected, move,
    current: selected >= 0 ? results[selected] ?? null : null,
    loaded: source !== null,
    failure: source === null ? failure : null,
    pending: waiting,
    total: list?.length ?? shown?.total ?? 0,
    reload, reset, adopt,
  };
}
