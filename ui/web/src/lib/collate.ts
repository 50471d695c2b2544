// Name order in the application's language. The process locale is no guide:
// under C or POSIX the engine falls back to code-point order, which puts every
// capital before every small letter.
import type { Locale } from "../i18n/messages";

const collators = new Map<Locale, Intl.Collator>();

/** Compares texts as the language reads them, ignoring case and accents. */
export function textCollator(locale: Locale): Intl.Collator {
  let c = collators.get(locale);
  if (!c) {
    c = new Intl.Collator(locale, { sensitivity: "base", usage: "sort" });
    collators.set(locale, c);
  }
  return c;
}
