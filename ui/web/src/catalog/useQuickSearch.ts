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
  reset: () => void;
}

const clamp = (i: number, n: number) => (n === 0 ? -1 : Math.min(Math.max(i, 0), n - 1));

/** Ranked search over the vault's secrets, for the palette, the popover and quick access. */
export function useQuickSearch({ enabled, limit = 50 }: { enabled: boolean; limit?: number }): QuickSearch {
  const reallyLocked = useReallyLocked();
  const active = enabled && !reallyLocked;
  const [list, setList] = useState<SecretMeta[] | null>(null);
  const [query, setQueryState] = useState("");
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
    if (reallyLocked) setList(null);
  }, [reallyLocked]);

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
    reload, reset,
  };
}
