import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router-dom";
import { ErrorBoundary } from "./frame/ErrorBoundary";
import { I18nProvider } from "./i18n";
import { appRouter } from "./router";
import { initTheme } from "./theme";
import { preloadVaultStatus } from "./vault/VaultStatusProvider";
import "./index.css";

initTheme();
// The first screens show the vault status: ask for it while they render.
preloadVaultStatus();

// Dropped files must never navigate the page; the shell reports their paths itself.
for (const type of ["dragover", "drop"] as const) {
  window.addEventListener(type, (e) => e.preventDefault());
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <I18nProvider>
        <RouterProvider router={appRouter} />
      </I18nProvider>
    </ErrorBoundary>
  </StrictMode>,
);
