// The import card's rules, apart from its screen: the shapes the import
// commands exchange, how each preview row is judged, the plan sent to the
// commit, and the error texts.
import { errorCodeKey, errorText, isCommandError, isLockedError } from "../lib/errors";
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
 * conflict], read from the preview's rows text.
 */
export type PreviewRow = [name: string, title: string, kind: string, fields: RowField[], folder: string | null, conflict: Conflict];

export const fieldSlug = (f: RowField): string => (typeof f === "string" ? f : f[0]);
export const fieldLabel = (f: RowField): string | null => (typeof f === "string" ? null : f[1]);

/**
 * The preview as the card asks for it: its items as one text of rows, a row
 * per item ended by "\n", its columns (name, title, shape, folder, conflict)
 * separated by "\t"; the shape is the number of a line of `shapes`, each
 * distinct kind and list of fields once: "kind\tfields\n", each field ended
 * by "\r", a field's own label after "\b". No value holds a control
 * character. An export of a million items then costs the page less than its
 * size, and no object per item.
 */
export interface ImportPreview {
  format_detected: ImportFormat;
  source: string;
  rows: string;
  shapes: string;
  skipped: { title: string; reason: string }[];
  counts: { total: number; conflicts: number; unsupported: number; by_kind: Record<string, number> };
  import_tag: string;
  /** The items whose request to store them is over the daemon's 1 MiB message limit: they cannot be imported. */
  too_large?: number[];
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

const firstChoice = (c: Conflict): Choice => (c === "none" ? "import" : "skip");

/** Whether the name starting at `at` of `text`, ended by "\t", matches SECRET_NAME_PATTERN; read in place. */
function validAt(text: string, at: number): boolean {
  let c = text.charCodeAt(at);
  if (c < 0x41 || c > 0x5a) return false;
  for (c = text.charCodeAt(++at); c !== 0x09; c = text.charCodeAt(++at)) {
    if (!((c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39) || c === 0x5f)) return false;
  }
  return true;
}

/** Where each "\n"-ended line of `text` starts, and where the text ends. */
function lineStarts(text: string): Uint32Array {
  let n = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) ++n;
  const starts = new Uint32Array(n + 1);
  let line = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) starts[++line] = at + 1;
  return starts;
}

/**
 * The preview's rows, each read from the text when it is asked for: the
 * text is kept as it came with the start of every row, and a row becomes
 * strings only while it is drawn.
 */
export class PreviewRows {
  readonly count: number;
  /** How many rows have no conflict: those start chosen. */
  readonly fresh: number;
  /** The rows whose name in the export is not a valid secret name (the engine gives none). */
  readonly invalid: readonly number[];
  private readonly text: string;
  private readonly starts: Uint32Array;
  private readonly shapes: string;
  private readonly shapeStarts: Uint32Array;
  private readonly byName: Map<string, number>;
  /** The rows the vault cannot take (over the daemon's message limit): never chosen. */
  readonly tooLarge: ReadonlySet<number>;

  constructor(text: string, shapes: string, tooLarge: readonly number[] = []) {
    this.text = text;
    this.tooLarge = new Set(tooLarge);
    this.shapes = shapes;
    this.byName = new Map();
    this.starts = lineStarts(text);
    this.shapeStarts = lineStarts(shapes);
    const n = this.starts.length - 1;
    this.count = n;
    let fresh = 0;
    const invalid: number[] = [];
    for (let i = 0; i < n; ++i) {
      if (this.startChoice(i) !== "skip") ++fresh;
      if (!validAt(text, this.starts[i])) invalid.push(i);
    }
    this.fresh = fresh;
    this.invalid = invalid;
  }

  /** Row `i`'s name as the export gave it. */
  name(i: number): string {
    const start = this.starts[i];
    return this.text.slice(start, this.text.indexOf("\t", start));
  }

  /** The choice row `i` starts with: a row with a conflict, or one the vault cannot take, starts skipped. */
  startChoice(i: number): Choice {
    return this.tooLarge.has(i) ? "skip" : firstChoice(this.conflict(i));
  }

  /** Row `i`'s conflict with the vault when the preview was read. */
  conflict(i: number): Conflict {
    // The last column, ahead of the row's "\n": "none", "exists" or "trashed".
    const last = this.text.charCodeAt(this.starts[i + 1] - 2);
    return last === 0x65 /* e */ ? "none" : last === 0x73 /* s */ ? "exists" : "trashed";
  }

  row(i: number): PreviewRow {
    const [name, title, shape, folder, conflict] = this.text.slice(this.starts[i], this.starts[i + 1] - 1).split("\t");
    const k = Number(shape);
    const [kind, fields] = k < this.shapeStarts.length - 1
      ? this.shapes.slice(this.shapeStarts[k], this.shapeStarts[k + 1] - 1).split("\t") : ["", ""];
    const list: RowField[] = fields === "" ? [] : fields.slice(0, -1).split("\r").map((f) => {
      const cut = f.indexOf("\b");
      return cut === -1 ? f : [f.slice(0, cut), f.slice(cut + 1)];
    });
    return [name, title, kind, list, folder === "" ? null : folder, conflict as Conflict];
  }

  /** The row whose name in the export is `name`, or -1. */
  indexOfName(name: string): number {
    const known = this.byName.get(name);
    if (known !== undefined) return known;
    let at = this.text.startsWith(`${name}\t`) ? 0 : this.text.indexOf(`\n${name}\t`);
    let found = -1;
    if (at !== -1) {
      if (at > 0) at += 1;
      let lo = 0;
      let hi = this.count - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.starts[mid] <= at) lo = mid;
        else hi = mid - 1;
      }
      found = lo;
    }
    this.byName.set(name, found);
    return found;
  }

}

/** What the person changed of a row: its name, its choice, or both. */
export interface RowEdit {
  name?: string;
  choice?: Choice;
}

export interface DerivedRow {
  name: string;
  conflict: Conflict;
  options: readonly Choice[];
  choice: Choice;
  valid: boolean;
  duplicate: boolean;
  /** The vault cannot take the row: its only option is skip. */
  tooLarge: boolean;
}

/**
 * The review judged: each row by its current name against the vault and the
 * other rows, with the number of rows chosen and whether a chosen row's name
 * blocks the import. Only the rows the person changed are kept and judged;
 * the others are as the preview read them (the engine's names are valid and
 * distinct, a row with a conflict starts skipped), so a change costs what the
 * changes hold, not the length of the export.
 */
const skipOnly: readonly Choice[] = ["skip"];

export class Review {
  readonly selected: number;
  readonly blocked: boolean;
  readonly rows: PreviewRows;
  readonly edits: ReadonlyMap<number, RowEdit>;
  private readonly existing: ReadonlySet<string>;
  private readonly trashed: ReadonlySet<string>;
  private readonly duplicates: Set<string>;

  constructor(rows: PreviewRows, edits: ReadonlyMap<number, RowEdit>, existing: ReadonlySet<string>, trashed: ReadonlySet<string>) {
    this.rows = rows;
    this.edits = edits;
    this.existing = existing;
    this.trashed = trashed;
    this.duplicates = new Set();
    let selected = rows.fresh;
    let blocked = rows.invalid.some((i) => !edits.has(i) && rows.startChoice(i) !== "skip");
    const uses = new Map<string, number>();
    for (const i of edits.keys()) {
      if (rows.startChoice(i) !== "skip") --selected;
      const d = this.judged(i);
      if (d.choice === "skip") continue;
      ++selected;
      if (!d.valid) blocked = true;
      uses.set(d.name, (uses.get(d.name) ?? 0) + 1);
    }
    for (const [name, n] of uses) {
      const j = rows.indexOfName(name);
      const other = j !== -1 && !edits.has(j) && rows.startChoice(j) !== "skip" ? 1 : 0;
      if (n + other > 1) {
        this.duplicates.add(name);
        blocked = true;
      }
    }
    this.selected = selected;
    this.blocked = blocked;
  }

  private judged(i: number): DerivedRow {
    const edit = this.edits.get(i);
    const first = this.rows.conflict(i);
    const name = edit?.name ?? this.rows.name(i);
    const conflict: Conflict = edit?.name === undefined ? first
      : this.existing.has(name) ? "exists" : this.trashed.has(name) ? "trashed" : "none";
    const tooLarge = this.rows.tooLarge.has(i);
    const options = tooLarge ? skipOnly : conflictOptions[conflict];
    const wanted = edit?.choice ?? this.rows.startChoice(i);
    const choice: Choice = options.includes(wanted) ? wanted : tooLarge ? "skip" : firstChoice(conflict);
    return { name, conflict, options, choice, valid: SECRET_NAME_PATTERN.test(name), duplicate: false, tooLarge };
  }

  /** Row `i` as the review shows it. */
  row(i: number): DerivedRow {
    const d = this.judged(i);
    d.duplicate = d.choice !== "skip" && this.duplicates.has(d.name);
    return d;
  }

  /** The choice of row `i`, quickly for a row the person did not change. */
  choice(i: number): Choice {
    return this.edits.has(i) ? this.judged(i).choice : this.rows.startChoice(i);
  }

  /**
   * The changes with every row `when` holds for set to `choice`. The bulk
   * choices match what an unchanged row starts with, so only changed rows
   * need setting.
   */
  withAll(choice: Choice, when: (d: DerivedRow) => boolean): Map<number, RowEdit> {
    const next = new Map(this.edits);
    for (const i of this.edits.keys()) {
      const d = this.judged(i);
      if (when(d)) next.set(i, { ...this.edits.get(i), choice });
    }
    return next;
  }
}

/** One plan entry per preview item, in item order, skipped ones included. */
export function buildPlan(review: Review, spaceId: string): PlanRow[] {
  const space = spaceId === "" ? null : spaceId;
  const plan: PlanRow[] = new Array(review.rows.count);
  for (let i = 0; i < review.rows.count; ++i) {
    const choice = review.choice(i);
    const name = review.edits.get(i)?.name;
    plan[i] = {
      index: i,
      action: choice === "import" ? "add" : choice,
      name_override: name !== undefined && name !== review.rows.name(i) ? name : null,
      space_id: space,
    };
  }
  return plan;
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

/** The text shown for a failed preview, commit or deletion: always the card's own words for its code. */
export function importErrorText(e: unknown, t: Translate): string {
  if (isLockedError(e)) return t("settings.backup.lockedError");
  if (isCommandError(e) && hasMessage(`import.error.${e.code}`)) {
    const detail = e.message.replace(/^malformed export:\s*/, "");
    // Not a damaged file: a layout of columns the importer does not read.
    if (e.code === "import_malformed" && detail === CSV_LAYOUT) return t("import.error.csvLayout");
    return t(`import.error.${e.code}`, { detail });
  }
  return errorText(e, t);
}

/**
 * The codes of rows that were stored even though a later step failed (the
 * tag, the Space): their values are in the vault.
 */
const STORED_CODES: ReadonlySet<string> = new Set(["tag_failed", "space_failed"]);

/** Whether a failed row's value is in the vault all the same. */
export const rowLanded = (code: string): boolean => STORED_CODES.has(code);

/** The text of one failed row's code: the card's own, else the code's text, never the bare code when one is known. */
export function failedText(code: string, t: Translate): string {
  if (hasMessage(`import.failed.${code}`)) return t(`import.failed.${code}`);
  const key = errorCodeKey(code);
  return key ? t(key) : t("import.failed.other", { code });
}
