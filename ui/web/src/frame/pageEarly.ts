// Imported by the page's entry right after the early status request, so that
// the code of the window's page (and the texts of a language other than
// English) are on their way while React's own modules are still being
// evaluated.
import type { ComponentType } from "react";
import { loadLocale, readLanguagePref, resolveLocale } from "../i18n/messages";
import { loadWindowPage, windowPage } from "./windowPage";

/** The page this window shows, from its address at start. */
export const page = windowPage(location.hash);

/** The page's code; code that cannot load shows the error screen, as a screen that fails to render does. */
export const pageCode: Promise<ComponentType> = loadWindowPage(page).catch((error: unknown) => {
  return function PageFailed(): never {
    throw error;
  };
});

/** Settles once the texts of the language the window shows are loaded (or failed to load). */
export const textsLoaded: Promise<void> = loadLocale(resolveLocale(readLanguagePref()));
