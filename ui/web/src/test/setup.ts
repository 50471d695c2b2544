import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll } from "vitest";
import { loadLocale } from "../i18n/messages";

// Waits are generous so that a loaded machine does not fail the suite.
configure({ asyncUtilTimeout: 5000 });

// The page loads the table of a language other than English before its first
// render; tests render in any language at once.
beforeAll(() => loadLocale("es"));

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__orvanta;
});
