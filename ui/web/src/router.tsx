import { useEffect } from "react";
import { createHashRouter, Navigate, Outlet } from "react-router-dom";
import { RouteError } from "./frame/RouteError";
import { StatusPage } from "./screens/StatusPage";
import { LockOverlay } from "./vault/LockOverlay";
import { VaultStatusProvider } from "./vault/VaultStatusProvider";

function Frame() {
  useEffect(() => {
    import("./shell/app").then((m) => m.getVersion()).catch(() => {});
  }, []);
  return (
    <VaultStatusProvider>
      <main className="mx-auto h-full max-w-5xl overflow-auto p-8">
        <Outlet />
      </main>
      <LockOverlay />
    </VaultStatusProvider>
  );
}

export const appRouter = createHashRouter([
  {
    errorElement: <RouteError />,
    children: [
      {
        element: <Frame />,
        children: [
          { path: "/", element: <StatusPage /> },
          { path: "*", element: <Navigate to="/" replace /> },
        ],
      },
    ],
  },
]);
