import { createHashRouter, Navigate, Outlet } from "react-router-dom";
import { AppShell } from "./frame/AppShell";
import { RouteError } from "./frame/RouteError";
import { OnboardingPage } from "./onboarding/OnboardingPage";
import { PopoverScreen } from "./screens/PopoverScreen";
import { QuickAccessScreen } from "./screens/QuickAccessScreen";
import { StatusPage } from "./screens/StatusPage";
import { VaultHealthPage } from "./health/VaultHealthPage";
import { SecretPage } from "./screens/secret/SecretPage";
import { ImportPage } from "./import/ImportPage";
import { SettingsPage } from "./settings/SettingsPage";
import { VaultStatusProvider } from "./vault/VaultStatusProvider";
import { ActivityPage } from "./activity/ActivityPage";
import { ApprovalsPage } from "./approvals/ApprovalsPage";
import { SecretsPage } from "./workspace/SecretsPage";

function WithVaultStatus() {
  return (
    <VaultStatusProvider>
      <Outlet />
    </VaultStatusProvider>
  );
}

/** The screens of the main window's frame; later screens join this list. */
export const shellRoutes = [
  { path: "/", element: <StatusPage /> },
  { path: "/secrets", element: <SecretsPage /> },
  { path: "/secrets/:name", element: <SecretPage /> },
  { path: "/import", element: <ImportPage /> },
  { path: "/settings", element: <SettingsPage /> },
  { path: "/health", element: <VaultHealthPage /> },
  { path: "/trash", element: <Navigate to="/settings#trash" replace /> },
  { path: "/pair", element: <Navigate to="/settings#devices" replace /> },
  { path: "/activity", element: <ActivityPage /> },
  { path: "/audit", element: <Navigate to="/activity" replace /> },
  { path: "/approvals", element: <ApprovalsPage /> },
  { path: "/approve/:sessionId", element: <ApprovalsPage /> },
  { path: "*", element: <Navigate to="/" replace /> },
];

export const appRouter = createHashRouter([
  {
    errorElement: <RouteError />,
    children: [
      { path: "/onboarding", element: <OnboardingPage /> },
      {
        element: <WithVaultStatus />,
        children: [
          { path: "/popover", element: <PopoverScreen /> },
        ],
      },
      {
        element: <WithVaultStatus />,
        children: [
          { path: "/quick-access", element: <QuickAccessScreen /> },
        ],
      },
      {
        element: <WithVaultStatus />,
        children: [
          { element: <AppShell />, children: shellRoutes },
        ],
      },
    ],
  },
]);
