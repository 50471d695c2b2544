import { createContext, useContext, useEffect } from "react";

/**
 * How many times this window has seen the vault go from locked to unlocked.
 * Screens that show vault data read it again whenever it moves: a read made
 * while the vault was locked showed the locked error, not the vault. Outside a
 * vault status provider it stays 0.
 */
export const VaultUnlocksContext = createContext(0);

export function useVaultUnlocks(): number {
  return useContext(VaultUnlocksContext);
}

/**
 * Whether the vault can be read: false while the status says locked (or the
 * daemon cannot be reached) or is not known yet, when every read but the
 * status's own would only be answered "locked". Outside a vault status
 * provider it stays true.
 */
export const VaultReadableContext = createContext(true);

export function useVaultReadable(): boolean {
  return useContext(VaultReadableContext);
}

/**
 * Runs `read` when the component mounts, again when `read` changes, and
 * whenever the vault becomes unlocked; not while the vault cannot be read.
 */
export function useReadOnUnlock(read: () => unknown): void {
  const unlocks = useVaultUnlocks();
  const readable = useVaultReadable();
  useEffect(() => {
    if (readable) void read();
  }, [read, unlocks, readable]);
}

// Screens that read the vault start their read the moment this window has
// unlocked it, before anything renders for the unlock: the page's rendering
// of the unlocked frame would otherwise hold the request back.
const earlyReaders = new Set<() => void>();

/** Calls `read` whenever this window has just unlocked the vault; answers the function that stops it. */
export function onUnlockedHere(read: () => void): () => void {
  earlyReaders.add(read);
  return () => {
    earlyReaders.delete(read);
  };
}

/** This window has just unlocked the vault: every early reader reads now. */
export function announceUnlockedHere(): void {
  for (const read of [...earlyReaders]) read();
}
