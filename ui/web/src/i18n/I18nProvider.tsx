import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { store } from "../lib/storage";
import { reportAppearance } from "../shell/appearance";
import {
  LANGUAGE_KEY, loadLocale, localeLoaded, readLanguagePref, resolveLocale, systemLocale, translateKey,
  type LanguagePref, type Locale, type TParams,
} from "./messages";

export type Translate = (key: string, params?: TParams) => string;

export interface I18nValue {
  locale: Locale;
  pref: LanguagePref;
  setPref: (pref: LanguagePref) => void;
  t: Translate;
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [pref, setPrefState] = useState<LanguagePref>(readLanguagePref);

  // Follow a change made by another window (storage) or announced in this one.
  useEffect(() => {
    const reread = () => setPrefState(readLanguagePref());
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === LANGUAGE_KEY) reread();
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener("orvanta:language", reread);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("orvanta:language", reread);
    };
  }, []);

  const setPref = useCallback((next: LanguagePref) => {
    store(LANGUAGE_KEY, next);
    setPrefState(next);
    reportAppearance();
  }, []);

  const locale = resolveLocale(pref);
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  // A language whose table is not loaded yet shows English until it comes;
  // the page loads the stored language's table before its first render.
  const ready = localeLoaded(locale);
  const [, setArrived] = useState(0);
  useEffect(() => {
    if (ready) return;
    let alive = true;
    void loadLocale(locale).then(() => {
      if (alive) setArrived((n) => n + 1);
    });
    return () => {
      alive = false;
    };
  }, [locale, ready]);
  const t = useCallback<Translate>((key, params) => translateKey(locale, key, params), [locale, ready]);
  const value = useMemo(() => ({ locale, pref, setPref, t }), [locale, pref, setPref, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const v = useContext(I18nContext);
  if (!v) throw new Error("useI18n must be used inside <I18nProvider>");
  return v;
}

/** The interface language's number format (348,712; 348.712). */
export function useNumberFormat(): Intl.NumberFormat {
  const locale = useContext(I18nContext)?.locale ?? systemLocale();
  return useMemo(() => new Intl.NumberFormat(locale), [locale]);
}

/**
 * (key, count, params) → the key's "_one" text for a count of 1, else its
 * "_other" text, the count written as the language writes numbers (348,712;
 * 348.712).
 */
export function usePlural(): (key: string, count: number, params?: TParams) => string {
  const { t } = useI18n();
  const numbers = useNumberFormat();
  return useCallback(
    (key: string, count: number, params?: TParams) =>
      t(`${key}${count === 1 ? "_one" : "_other"}`, { count: numbers.format(count), ...params }),
    [t, numbers],
  );
}

/** The provider's translator, or one for the system language outside a provider. */
export function useTranslate(): Translate {
  const v = useContext(I18nContext);
  return useMemo<Translate>(() => {
    if (v) return v.t;
    const locale = systemLocale();
    return (key, params) => translateKey(locale, key, params);
  }, [v]);
}
