// The import card's rules, apart from its screen: the shapes the import
// commands exchange, how each preview row is judged, the plan sent to the
// commit, and the error texts.
import { errorMessage, isCommandError, isLockedError } from "../lib/errors";
import type { Translate } from "../i18n";
import { hasMessage } from "../i18n";

export const IMPORT_FORMATS = ["1pux", "1password_csv", "bitwarden_json", "bitwarden_csv", "chrome_csv"] as const;
export type ImportFormat = (typeof IMPORT_FORMATS)[number];

/** The vault's name rule: UPPER_SNAKE_CASE starting with a letter. */
export const SECRET_NAME_PATTERN = /^[A-Z][A-Z0-9_]*$/;

export type Conflict = "none" | "exists" | "trashed";
export type Choice = "import" | "update" | "skip";

export const conflictOptions: Readonly<Record<Conflict, readonly Choice[]>> = {
  exists: ["update", "skip"],
  trashed: ["skip"],
  none: ["import", "skip"],
};

/** Text and tint classes per conflict: good, warning, bad. */
export const conflictColors: Readonly<Record<Conflict, string>> = {
  none: "text-good bg-good/14",
  exists: "text-warn bg-warn/14",
  trashed: "text-bad bg-bad/14",
};

/** A field of a review row: its slug, or [slug, label] when it has a label of its own. */
export type RowField = string | [string, string];

/**
 * A preview item as the review shows it: [name, title, kind, fields, folder,
 * conflict]. The card asks for its preview in rows (one small array per
 * item, the index being its place): an export of a million items then costs
 * the page some of its size, not several times it.
 */
export type PreviewRow = [name: string, title: string, kind: string, fields: RowField[], folder: string | null, conflict: Conflict];

export const fieldSlug = (f: RowField): string => (typeof f === "string" ? f : f[0]);
export const fieldLabel = (f: RowField): string | null => (typeof f === "string" ? null : f[1]);

export interface ImportPreview {
  format_detected: ImportFormat;
  source: string;
  rows: PreviewRow[];
  skipped: { title: string; reason: string }[];
  counts: { total: number; conflicts: number; unsupported: number; by_kind: Record<string, number> };
  import_tag: string;
}

export interface PlanRow {
  index: number;
  action: "add" | "update" | "skip";
  name_override: string | null;
  space_id: string | null;
}

export interface CommitResult {
  added: number;
  updated: number;
  skipped: number;
  failed: { name: string; code: string }[];
  tag: string;
}

export interface RowState {
  name: string;
  choice: Choice;
}

export interface DerivedRow {
  conflict: Conflict;
  options: readonly Choice[];
  choice: Choice;
  valid: boolean;
  duplicate: boolean;
}

/** Each row judged by its current name against the vault and the other rows. */
export function deriveRows(rows: RowState[], existing: ReadonlySet<string>, trashed: ReadonlySet<string>): DerivedRow[] {
  const judged = rows.map((r) => {
    const conflict: Conflict = existing.has(r.name) ? "exists" : trashed.has(r.name) ? "trashed" : "none";
    const options = conflictOptions[conflict];
    const choice: Choice = options.includes(r.choice) ? r.choice : conflict === "none" ? "import" : "skip";
    return { conflict, options, choice, valid: SECRET_NAME_PATTERN.test(r.name) };
  });
  const uses = new Map<string, number>();
  judged.forEach((d, i) => {
    if (d.choice !== "skip") uses.set(rows[i].name, (uses.get(rows[i].name) ?? 0) + 1);
  });
  return judged.map((d, i) => ({ ...d, duplicate: d.choice !== "skip" && (uses.get(rows[i].name) ?? 0) > 1 }));
}

export function initialRows(preview: ImportPreview): RowState[] {
  return preview.rows.map((it) => ({ name: it[0], choice: it[5] === "none" ? "import" : "skip" }));
}

/** One plan entry per preview item, in item order, skipped ones included. */
export function buildPlan(preview: ImportPreview, rows: RowState[], derived: DerivedRow[], spaceId: string): PlanRow[] {
  return preview.rows.map((it, i) => {
    const choice = derived[i].choice;
    return {
      index: i,
      action: choice === "import" ? "add" : choice,
      name_override: rows[i].name !== it[0] ? rows[i].name : null,
      space_id: spaceId === "" ? null : spaceId,
    };
  });
}

/**
 * The rows [from, to) of a list of `count` rows of `rowHeight` pixels that
 * show in a viewport of `height` pixels scrolled to `top`, with `overscan`
 * rows more on each side.
 */
export function rowWindow(count: number, top: number, height: number, rowHeight: number, overscan: number): { from: number; to: number } {
  const first = Math.floor(Math.max(0, top) / rowHeight);
  const last = Math.ceil((Math.max(0, top) + height) / rowHeight);
  const from = Math.min(count, Math.max(0, first - overscan));
  return { from, to: Math.max(from, Math.min(count, last + overscan)) };
}

/** The engine's words for a CSV header it finds no password or notes column in. */
const CSV_LAYOUT = "CSV has no password or notes column";

/** The text shown for a failed preview or commit. */
export function importErrorText(e: unknown, t: Translate): string {
  if (isLockedError(e)) return t("settings.backup.lockedError");
  if (isCommandError(e) && hasMessage(`import.error.${e.code}`)) {
    const detail = e.message.replace(/^malformed export:\s*/, "");
    // Not a damaged file: a layout of columns the importer does not read.
    if (e.code === "import_malformed" && detail === CSV_LAYOUT) return t("import.error.csvLayout");
    return t(`import.error.${e.code}`, { detail });
  }
  return errorMessage(e);
}

/** The text of one failed row's code. */
export function failedText(code: string, t: Translate): string {
  return hasMessage(`import.failed.${code}`) ? t(`import.failed.${code}`) : t("import.failed.other", { code });
}
