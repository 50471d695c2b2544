// The Activity screen's list logic: merging a fresh first page into longer
// loaded lists, appending further pages without repeats, and filtering.
import type { AuditEntry } from "../lib/types";
import { ACTIVITY_TOLD } from "../vault/toldRequests";

// A page of the log; the first is the one the shell tells as the log grows.
export const PAGE_SIZE = ACTIVITY_TOLD;
export type OutcomeFilter = "all" | "ok" | "denied" | "other";

/**
 * An entry's key: its JSON text with the keys in their order. Audit entries
 * carry no id, so two entries are the same entry when every field is equal.
 */
export const entryKey = (e: AuditEntry): string => JSON.stringify(e);

function keyCounts(list: readonly AuditEntry[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const e of list) {
    const k = entryKey(e);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return counts;
}

/** The entries of `items` left after each counted key cancels one copy. */
function withoutCounted(items: readonly AuditEntry[], counts: Map<string, number>): AuditEntry[] {
  return items.filter((e) => {
    const k = entryKey(e);
    const n = counts.get(k) ?? 0;
    if (n > 0) {
      counts.set(k, n - 1);
      return false;
    }
    return true;
  });
}

/** The fresh first page, then the loaded entries that it does not repeat (each fresh entry cancels one copy). */
export function mergeFirstPage(loaded: readonly AuditEntry[], fresh: readonly AuditEntry[]): AuditEntry[] {
  return [...fresh, ...withoutCounted(loaded, keyCounts(fresh))];
}

/**
 * Appends a further page. Entries that arrived at the head since the loaded
 * pages were read push older ones down, so the page may start with entries
 * already shown: each loaded entry cancels one copy in the page.
 */
export function appendPage(loaded: readonly AuditEntry[], page: readonly AuditEntry[]): AuditEntry[] {
  return [...loaded, ...withoutCounted(page, keyCounts(loaded))];
}

export function outcomeClass(outcome: string): Exclude<OutcomeFilter, "all"> {
  return outcome === "ok" ? "ok" : outcome === "denied" ? "denied" : "other";
}

export function outcomeCounts(list: readonly AuditEntry[]): Record<OutcomeFilter, number> {
  const c = { all: list.length, ok: 0, denied: 0, other: 0 };
  for (const e of list) c[outcomeClass(e.outcome)] += 1;
  return c;
}

export function filterEntries(list: readonly AuditEntry[], filter: OutcomeFilter, search: string): AuditEntry[] {
  const q = search.trim().toLowerCase();
  return list.filter((e) => {
    if (filter !== "all" && outcomeClass(e.outcome) !== filter) return false;
    if (q === "") return true;
    return [e.tool, e.secret_name ?? "", e.actor ?? "", e.outcome].some((f) => String(f).toLowerCase().includes(q));
  });
}

/** The export's default file name for a day, in UTC. */
export function exportFileName(now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `orvanta-activity-${now.getUTCFullYear()}-${p(now.getUTCMonth() + 1)}-${p(now.getUTCDate())}.csv`;
}

export const exportFormat = (path: string): "json" | "csv" => (path.toLowerCase().endsWith(".json") ? "json" : "csv");
export const lastSegment = (path: string): string => path.split(/[/\\]/).pop() ?? path;

export const TOOL_COLOURS: Record<string, { bg: string; fg: string }> = {
  reveal: { bg: "#6ae3ff22", fg: "#6ae3ff" },
  resolve: { bg: "#a78bfa22", fg: "#a78bfa" },
  unlock: { bg: "#4ade8022", fg: "#4ade80" },
  lock: { bg: "#7b87a622", fg: "#b9c1d6" },
  add: { bg: "#60a5fa22", fg: "#60a5fa" },
  delete: { bg: "#ff6b6b22", fg: "#ff6b6b" },
  rotate: { bg: "#ffb45422", fg: "#ffb454" },
  list: { bg: "#7b87a622", fg: "#b9c1d6" },
  status: { bg: "#7b87a622", fg: "#b9c1d6" },
  audit: { bg: "#7b87a622", fg: "#b9c1d6" },
  request_from_user: { bg: "#f472b622", fg: "#f472b6" },
  reveal_request: { bg: "#6ae3ff22", fg: "#6ae3ff" },
  secret_set_inventory: { bg: "#34d39922", fg: "#34d399" },
};
export const OTHER_TOOL = { bg: "#7b87a622", fg: "#b9c1d6" };
