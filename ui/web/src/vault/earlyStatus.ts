// The vault status the first screens show, asked for before the rest of the
// page's code has run (see askStatusEarly.ts): the answer travels while the
// page is still being set up.
import { commandClient } from "../lib/commandClient";
import type { VaultStatus } from "../lib/types";

// The first status: null when the request failed (the provider then asks
// again itself), undefined while it is on its way.
export interface EarlyStatus {
  promise: Promise<VaultStatus | null>;
  value?: VaultStatus | null;
}
let early: EarlyStatus | null = null;

/** Asks for the vault status now, for the first provider to mount; settles with the answer. */
export function preloadVaultStatus(): Promise<VaultStatus | null> {
  if (early) return early.promise;
  const entry: EarlyStatus = { promise: commandClient.vaultStatus().catch(() => null) };
  void entry.promise.then((v) => {
    entry.value = v;
  });
  early = entry;
  return entry.promise;
}

/**
 * Asks for the vault status now (as preloadVaultStatus) and settles once it
 * is in, or after `ms` at the most: the page's first frame waits for it, so
 * that it shows the status rather than a placeholder replaced at once.
 */
export function preloadVaultStatusWithin(ms: number): Promise<void> {
  const answer = preloadVaultStatus();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    void answer.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** The early request, for the first provider to mount; later providers ask themselves. */
export function takeEarlyStatus(): EarlyStatus | null {
  const e = early;
  early = null;
  return e;
}
