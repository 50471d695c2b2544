import { readStored } from "../lib/storage";
import { en } from "./en";
import { es } from "./es";

export type Locale = "en" | "es";
export type LanguagePref = Locale | "system";

export const messages: Record<Locale, Record<string, string>> = { en, es };

export const LANGUAGE_KEY = "orvanta.language";

export type TParams = Record<string, unknown>;

/** The key's text in the locale, else in English, else the key; placeholders filled. */
export function translateKey(locale: Locale, key: string, params?: TParams): string {
  let text = messages[locale][key] ?? messages.en[key] ?? key;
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
