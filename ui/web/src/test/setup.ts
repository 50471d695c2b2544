import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits are generous so that a loaded machine does not fail the suite.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__orvanta;
});
