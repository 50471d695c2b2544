// Copying a text the application holds (a generated passphrase, a report)
// through the desktop shell's clipboard. The web view's own clipboard refuses a
// write once the click that asked for it has passed (after any await), so every
// such copy goes through the shell, which may be asked at any time.
//
// A secret copy is offered with the password-manager hint (clipboard managers
// do not record it) and cleared again after `clipboardClearMs` if nothing else
// was copied meanwhile; the shell clears it a little later on its own as well.
import { commandClient } from "../lib/commandClient";
import { invoke } from "./bridge";

/** How long a copied secret stays on the clipboard. */
export const clipboardClearMs = 20_000;

export interface CopyOptions {
  /** A value to keep out of clipboard managers and clear again (passphrases). */
  secret?: boolean;
}

/**
 * Puts `text` on the clipboard. Resolves with the shell's change count; rejects
 * with the shell's error text when the clipboard could not be written.
 */
export async function copyText(text: string, { secret = false }: CopyOptions = {}): Promise<number> {
  const count = await invoke<number>("shell:clipboard_write", { text, conceal: secret });
  if (secret) {
    setTimeout(() => {
      commandClient.clearClipboardIfOurs(count).catch(() => {});
    }, clipboardClearMs);
  }
  return count;
}
