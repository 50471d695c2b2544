import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll } from "vitest";
import { loadLocale } from "../i18n/messages";

// A wait ends as soon as what it waits for holds; its limit only decides
// how soon a failing test gives up. It is long, and no test sets a shorter
// one, so that a loaded machine's slowness never fails the suite.
configure({ asyncUtilTimeout: 30_000 });

// The page loads the table of a language other than English before its first
// render; tests render in any language at once.
beforeAll(() => loadLocale("es"));

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__orvanta;
});
