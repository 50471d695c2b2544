// First: the status request goes out before the other modules run.
import "./vault/askStatusEarly";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router-dom";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { I18nProvider } from "./i18n";
import { appRouter } from "./router";
import { invoke } from "./shell/bridge";
import { initTheme } from "./theme";
import { preloadVaultStatusWithin } from "./vault/earlyStatus";
import "./index.css";

initTheme();

// Dropped files must never navigate the page; the shell reports their paths itself.
for (const type of ["dragover", "drop"] as const) {
  window.addEventListener(type, (e) => e.preventDefault());
}

function render() {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ErrorBoundary>
        <I18nProvider>
          <RouterProvider router={appRouter} />
        </I18nProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
}

// Until the page has drawn its first frame the shell shows a cover of its own
// over the view (the background and the unlock form's outline); it goes once
// told. The first callback runs before the frame that draws the first render,
// the second after it.
function tellShellPainted() {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    invoke("shell:painted").catch(() => {});
  }));
}

// The first screens show the vault status, asked for above and usually in by
// now: the first frame waits for it, but never longer than this.
const FIRST_STATUS_WAIT_MS = 150;
void preloadVaultStatusWithin(FIRST_STATUS_WAIT_MS).then(() => {
  render();
  tellShellPainted();
});
