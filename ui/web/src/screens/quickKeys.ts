import { orderedFields } from "../catalog/fields";
import type { QuickSearch } from "../catalog/useQuickSearch";
import { commandClient } from "../lib/commandClient";
import { digitOf, hasMod } from "../lib/platform";
import type { QuickCopy } from "../widgets/useQuickCopy";

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  isComposing?: boolean;
  nativeEvent?: { isComposing?: boolean };
  preventDefault: () => void;
}

/** Whether `handleQuickKey` acts on the results with this key (moves, copies, opens). */
export function actsOnResults(e: KeyLike): boolean {
  if (e.isComposing || e.nativeEvent?.isComposing) return false;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") return true;
  if (e.key === "Enter") return hasMod(e) || (!e.shiftKey && !e.altKey);
  return hasMod(e) && !e.altKey && digitOf(e) !== null;
}

/** A key kept to be handled later, once the results it was meant for are there. */
export function heldKey(e: KeyLike): KeyLike {
  const { key, code, metaKey, ctrlKey, shiftKey, altKey } = e;
  return { key, code, metaKey, ctrlKey, shiftKey, altKey, preventDefault: () => {} };
}

/**
 * The keys of the popover's and quick access's result list: arrows move, Enter
 * copies, Mod+Enter opens in the main window, Mod+1…9 copy a field. Returns
 * whether the key was handled.
 */
export function handleQuickKey(e: KeyLike, search: QuickSearch, copy: QuickCopy): boolean {
  if (e.isComposing || e.nativeEvent?.isComposing) return false;
  const mod = hasMod(e);
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    search.move(e.key === "ArrowDown" ? 1 : -1);
    return true;
  }
  const current = search.current;
  if (e.key === "Enter") {
    if (mod) {
      e.preventDefault();
      if (current) commandClient.openSecretInMain(current.name).catch(() => {});
      return true;
    }
    if (!e.shiftKey && !e.altKey) {
      e.preventDefault();
      if (current) void copy.copy(current);
      return true;
    }
    return false;
  }
  const digit = mod && !e.altKey ? digitOf(e) : null;
  if (digit !== null) {
    e.preventDefault();
    if (current) {
      const field = orderedFields(current)[digit - 1];
      if (field) void copy.copy(current, field);
    }
    return true;
  }
  return false;
}
