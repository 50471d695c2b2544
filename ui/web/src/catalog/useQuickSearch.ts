import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import type { SecretMeta } from "../lib/types";
import { useReallyLocked } from "../vault/VaultStatusProvider";
import { rankSecrets } from "./query";

export interface QuickSearch {
  query: string;
  setQuery: (q: string) => void;
  results: SecretMeta[];
  selected: number;
  setSelected: (i: number) => void;
  move: (step: number) => void;
  current: SecretMeta | null;
  loaded: boolean;
  total: number;
  reload: () => void;
  /** Takes a list the caller has just loaded, instead of loading one of its own. */
  adopt: (secrets: SecretMeta[]) => void;
  reset: () => void;
}

const clamp = (i: number, n: number) => (n === 0 ? -1 : Math.min(Math.max(i, 0), n - 1));

/**
 * Ranked search over the vault's secrets, for the palette, the popover and quick access.
 * The list is held only while the search is enabled (with `releaseWhenHidden`, only while
 * the page is visible; with `whileQuery`, only while the query is not blank): a closed
 * palette or a popover showing no results keeps no copy of the vault's list.
 */
export function useQuickSearch({ enabled, limit = 50, releaseWhenHidden = false, whileQuery = false }: {
  enabled: boolean; limit?: number; releaseWhenHidden?: boolean; whileQuery?: boolean;
}): QuickSearch {
  const reallyLocked = useReallyLocked();
  const [query, setQueryState] = useState("");
  const active = enabled && !reallyLocked && (!whileQuery || query.trim() !== "");
  const [list, setList] = useState<SecretMeta[] | null>(null);
  const [selectedRaw, setSelectedRaw] = useState(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(() => {
    commandClient.listSecrets(null).then(
      (secrets) => {
        if (alive.current) setList(secrets);
      },
      () => {
        // Keep the previous list.
      },
    );
  }, []);

  useEffect(() => {
    if (active) reload();
  }, [active, reload]);

  useEffect(() => {
    if (!active) setList(null);
  }, [active]);

  useEffect(() => {
    if (!releaseWhenHidden) return;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") setList(null);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [releaseWhenHidden]);

  const activeRef = useRef(active);
  activeRef.current = active;
  const adopt = useCallback((secrets: SecretMeta[]) => {
    if (alive.current && activeRef.current) setList(secrets);
  }, []);

  const { locale } = useI18n();
  const results = useMemo(() => (list ? rankSecrets(list, query, limit, Date.now(), locale) : []), [list, query, limit, locale]);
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
    loaded: list !== null,
    total: list?.length ?? 0,
    reload, reset, adopt,
  };
}
