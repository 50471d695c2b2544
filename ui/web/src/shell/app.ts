// The shell's own facilities (not the application's commands). This module is
// loaded on demand, so the page's first render does not wait for it.
import { invoke, listen, type Unlisten } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The running application's version text. */
export function getVersion(): Promise<string> {
  return invoke<string>("shell:app_version");
}

/** Native save dialog; the chosen path, or null when cancelled. */
export function saveDialog(opts: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>("shell:dialog_save", { ...opts });
}

/** Native open dialog; the chosen path, or null when cancelled. */
export function openDialog(opts: { title?: string; multiple?: boolean; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>("shell:dialog_open", { multiple: false, ...opts });
}

/** The person's Downloads folder. */
export function downloadDir(): Promise<string> {
  return invoke<string>("shell:downloads_dir");
}

/** Joins path parts with the platform's separator. */
export function joinPath(...parts: string[]): Promise<string> {
  return invoke<string>("shell:path_join", { parts });
}

/** Files dropped on this window: the payload carries their paths. */
export function onDragDrop(cb: (event: { type: "drop"; paths: string[] }) => void): Promise<Unlisten> {
  return listen("drag-drop", (payload) => {
    const p = payload as { type?: string; paths?: unknown } | null;
    if (p && p.type === "drop" && Array.isArray(p.paths)) {
      cb({ type: "drop", paths: p.paths.filter((x): x is string => typeof x === "string") });
    }
  });
}
