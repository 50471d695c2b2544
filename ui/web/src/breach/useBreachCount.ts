// The last breach check as the shell remembers it. Screens read it instead of
// running a new check.
import { useEffect, useState } from "react";
import { commandClient } from "../lib/commandClient";

export interface BreachSnapshot {
  checkedAt: string | null;
  /** Breach count per secret name; a name is absent when it was not found. */
  pwned: Record<string, number>;
}

export const emptyBreachSnapshot: BreachSnapshot = { checkedAt: null, pwned: {} };

/** Reads the shell's answer, keeping only well-formed counts. */
export function toBreachSnapshot(answer: unknown): BreachSnapshot {
  if (typeof answer !== "object" || answer === null) return emptyBreachSnapshot;
  const a = answer as { checked_at?: unknown; pwned?: unknown };
  // No prototype: a secret may be called "constructor" or "__proto__".
  const pwned: Record<string, number> = Object.create(null) as Record<string, number>;
  if (typeof a.pwned === "object" && a.pwned !== null && !Array.isArray(a.pwned)) {
    for (const [name, count] of Object.entries(a.pwned as Record<string, unknown>)) {
      if (typeof count === "number" && Number.isFinite(count) && count > 0) pwned[name] = count;
    }
  }
  return { checkedAt: typeof a.checked_at === "string" ? a.checked_at : null, pwned };
}

export function breachCountOf(s: BreachSnapshot, name: string): number {
  return Object.hasOwn(s.pwned, name) ? s.pwned[name] : 0;
}

/** The breach snapshot; a failure reads as the empty snapshot. */
export async function fetchBreachSnapshot(): Promise<BreachSnapshot> {
  try {
    return toBreachSnapshot(await commandClient.breachLast());
  } catch {
    return emptyBreachSnapshot;
  }
}

/** How often the last breach check found `name`'s value: 0 when absent, unknown or on failure. */
export function useBreachCount(name: string): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let live = true;
    setCount(0);
    void fetchBreachSnapshot().then((s) => {
      if (live) setCount(breachCountOf(s, name));
    });
    return () => {
      live = false;
    };
  }, [name]);
  return count;
}
