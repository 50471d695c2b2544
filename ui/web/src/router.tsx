import type { ComponentType } from "react";
import { createHashRouter, Navigate, Outlet, RouterProvider } from "react-router-dom";
import { AppShell } from "./frame/AppShell";
import { RouteError } from "./frame/RouteError";
import { loadWindowPage } from "./frame/windowPage";
import { StatusPage } from "./screens/StatusPage";
import { VaultStatusProvider } from "./vault/VaultStatusProvider";

function WithVaultStatus() {
  return (
    <VaultStatusProvider>
      <Outlet />
    </VaultStatusProvider>
  );
}

// Screens other than Status load when first opened, so that the window's
// first screen parses and runs only the code it shows.
const screen = (load: () => Promise<ComponentType>) => async () => ({ Component: await load() });
const secretsPage = screen(async () => (await import("./workspace/SecretsPage")).SecretsPage);
const secretPage = screen(async () => (await import("./screens/secret/SecretPage")).SecretPage);
const importPage = screen(async () => (await import("./import/ImportPage")).ImportPage);
const settingsPage = screen(async () => (await import("./settings/SettingsPage")).SettingsPage);
const healthPage = screen(async () => (await import("./health/VaultHealthPage")).VaultHealthPage);
const activityPage = screen(async () => (await import("./activity/ActivityPage")).ActivityPage);
const approvalsPage = screen(async () => (await import("./approvals/ApprovalsPage")).ApprovalsPage);
const onboardingPage = screen(async () => (await import("./onboarding/OnboardingPage")).OnboardingPage);
// The popover and quick access windows start with pages of their own, each
// under its own vault status; these routes serve only a window whose address
// changes to them later.
const popoverScreen = screen(() => loadWindowPage("popover"));
const quickAccessScreen = screen(() => loadWindowPage("quick-access"));

/** The screens of the main window's frame; later screens join this list. */
export const shellRoutes = [
  { path: "/", element: <StatusPage /> },
  { path: "/secrets", lazy: secretsPage },
  { path: "/secrets/:name", lazy: secretPage },
  { path: "/import", lazy: importPage },
  { path: "/settings", lazy: settingsPage },
  { path: "/health", lazy: healthPage },
  { path: "/trash", element: <Navigate to="/settings#trash" replace /> },
  { path: "/pair", element: <Navigate to="/settings#devices" replace /> },
  { path: "/activity", lazy: activityPage },
  { path: "/audit", element: <Navigate to="/activity" replace /> },
  { path: "/approvals", lazy: approvalsPage },
  { path: "/approve/:sessionId", lazy: approvalsPage },
  { path: "*", element: <Navigate to="/" replace /> },
];

export const appRouter = createHashRouter([
  {
    errorElement: <RouteError />,
    children: [
      { path: "/onboarding", lazy: onboardingPage },
      { path: "/popover", lazy: popoverScreen },
      { path: "/quick-access", lazy: quickAccessScreen },
      {
        element: <WithVaultStatus />,
        children: [
          { element: <AppShell />, children: shellRoutes },
        ],
      },
    ],
  },
]);

/** The main window's page: the frame and its routes. */
export function AppRoutes() {
  return <RouterProvider router={appRouter} />;
}
