import { readStored } from "../lib/storage";
import { en } from "./en";

export type Locale = "en" | "es";
export type LanguagePref = Locale | "system";

/**
 * The tables of the languages loaded so far. English is always there (it is
 * what a missing text falls back to); another language's table is loaded
 * when that language is first chosen (loadLocale), so that a window holds
 * only the texts of the language it shows.
 */
export const messages: Record<"en", Record<string, string>> & Partial<Record<Locale, Record<string, string>>> = { en };

const loaders: Record<Exclude<Locale, "en">, () => Promise<Record<string, string>>> = {
  es: async () => (await import("./es")).es,
};
const loading = new Map<Locale, Promise<void>>();

/** Whether the locale's table is loaded. */
export function localeLoaded(locale: Locale): boolean {
  return messages[locale] !== undefined;
}

/** Loads the locale's table, once; settles when it is in. A table that fails to load leaves English in its place. */
export function loadLocale(locale: Locale): Promise<void> {
  if (localeLoaded(locale)) return Promise.resolve();
  let p = loading.get(locale);
  if (p === undefined) {
    p = loaders[locale as Exclude<Locale, "en">]().then(
      (table) => {
        messages[locale] = table;
        loading.delete(locale);
      },
      () => {
        loading.delete(locale);
      },
    );
    loading.set(locale, p);
  }
  return p;
}

export const LANGUAGE_KEY = "orvanta.language";

export type TParams = Record<string, unknown>;

/** The key's text in the locale, else in English, else the key; placeholders filled. */
export function translateKey(locale: Locale, key: string, params?: TParams): string {
  let text = messages[locale]?.[key] ?? messages.en[key] ?? key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/** True when the English table holds the key. */
export function hasMessage(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(messages.en, key);
}

export function readLanguagePref(): LanguagePref {
  const v = readStored(LANGUAGE_KEY);
  return v === "en" || v === "es" || v === "system" ? v : "system";
}

export function systemLocale(): Locale {
  const lang = typeof navigator !== "undefined" ? navigator.language ?? "" : "";
  return lang.toLowerCase().startsWith("es") ? "es" : "en";
}

export function resolveLocale(pref: LanguagePref): Locale {
  return pref === "system" ? systemLocale() : pref;
}
