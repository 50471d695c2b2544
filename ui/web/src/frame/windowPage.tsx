import type { ComponentType } from "react";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";

/**
 * What a window's page shows, from the hash of its address: the tray popover
 * and quick access each show one screen; every other address is the main
 * window's frame with its routes.
 */
export type WindowPage = "popover" | "quick-access" | "app";

/** The page for a location hash ("#/popover", "#/quick-access?x", "#/secrets", ""). */
export function windowPage(hash: string): WindowPage {
  let path = hash.startsWith("#") ? hash.slice(1) : hash;
  const query = path.search(/[?#]/);
  if (query >= 0) path = path.slice(0, query);
  path = path.replace(/\/+$/, "");
  if (path === "/popover") return "popover";
  if (path === "/quick-access") return "quick-access";
  return "app";
}

/** A window's one screen, under its own vault status. */
function underStatus(Screen: ComponentType): ComponentType {
  return function WindowScreen() {
    return (
      <VaultStatusProvider>
        <Screen />
      </VaultStatusProvider>
    );
  };
}

/**
 * Loads the code of one page. The popover and quick access load their own
 * screen and what it uses, and not the frame, the router or the main window's
 * screens: each window is a page of its own, so whatever a page loads it
 * holds for as long as the window lives.
 */
export async function loadWindowPage(page: WindowPage): Promise<ComponentType> {
  switch (page) {
    case "popover":
      return underStatus((await import("../screens/PopoverScreen")).PopoverScreen);
    case "quick-access":
      return underStatus((await import("../screens/QuickAccessScreen")).QuickAccessScreen);
    default:
      return (await import("../router")).AppRoutes;
  }
}
