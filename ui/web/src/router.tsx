import { createHashRouter, Navigate, Outlet } from "react-router-dom";
import { AppShell } from "./frame/AppShell";
import { RouteError } from "./frame/RouteError";
import { PopoverScreen } from "./screens/PopoverScreen";
import { QuickAccessScreen } from "./screens/QuickAccessScreen";
import { StatusPage } from "./screens/StatusPage";
import { VaultHealthPage } from "./health/VaultHealthPage";
import { AddSecretHost } from "./screens/addSecret/AddSecretHost";
import { SecretPage } from "./screens/secret/SecretPage";
import { VaultStatusProvider } from "./vault/VaultStatusProvider";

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
  { path: "/secrets", element: <AddSecretHost /> },
  { path: "/secrets/:name", element: <SecretPage /> },
  { path: "/health", element: <VaultHealthPage /> },
  { path: "/trash", element: <Navigate to="/settings#trash" replace /> },
  { path: "/pair", element: <Navigate to="/settings#devices" replace /> },
  { path: "/audit", element: <Navigate to="/activity" replace /> },
  { path: "*", element: <Navigate to="/" replace /> },
];

export const appRouter = createHashRouter([
  {
    errorElement: <RouteError />,
    children: [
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
