// The pure rules of the field editor: identifiers, drafts and the save plan.
import type { FieldKind, SecretFieldMeta } from "../../lib/types";

/** The field kinds, in the order the forms offer them. */
export const fieldKindOrder: readonly FieldKind[] = ["password", "text", "totp", "otp", "url", "email", "phone", "date", "note"];

/** Kinds whose typed input is masked. */
export const maskedKinds: ReadonlySet<string> = new Set(["password", "otp", "totp"]);

/** Secret kinds whose primary value can be generated instead of typed. */
export const generatableKinds: ReadonlySet<string> = new Set(["login", "password", "database", "wifi"]);

/** Lower-cased, every character other than a–z, 0–9 and "_" turned into "_". */
export function normalizeSlug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9_]/g, "_");
}

/** The identifier a field's label suggests: "Recovery e-mail" is "recovery_e_mail", "Contraseña" "contrasena". */
export function slugFromLabel(label: string): string {
  return label.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
}

export function fieldPlaceholder(secret: string, field?: string): string {
  return field ? `{{${secret}.${field}}}` : `{{${secret}}}`;
}

/** A code in two halves; the first half takes the larger share. */
export function splitCode(code: string): [string, string] {
  const cut = Math.ceil(code.length / 2);
  return [code.slice(0, cut), code.slice(cut)];
}

export interface FieldDraft {
  original: string;
  slug: string;
  label: string;
  kind: string;
  removed: boolean;
}

export function draftsFrom(fields: readonly SecretFieldMeta[]): FieldDraft[] {
  return fields.map((f) => ({ original: f.name, slug: f.name, label: (f.label ?? "").trim(), kind: f.kind, removed: false }));
}

export function draftsDiffer(a: readonly FieldDraft[], b: readonly FieldDraft[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((d, i) => {
    const o = b[i];
    return d.original !== o.original || d.slug !== o.slug || d.label !== o.label || d.kind !== o.kind || d.removed !== o.removed;
  });
}

/** The draft's name once saved: its trimmed identifier, or the original when that is empty. */
export function draftName(d: FieldDraft): string {
  const s = d.slug.trim();
  return s === "" ? d.original : s;
}

/** True when another kept draft resolves to the same name. */
export function slugTaken(drafts: readonly FieldDraft[], index: number): boolean {
  const me = drafts[index];
  if (me.removed) return false;
  const name = draftName(me);
  return drafts.some((d, i) => i !== index && !d.removed && draftName(d) === name);
}

export type FieldStep =
  | { op: "remove"; field: string }
  | { op: "edit"; field: string; newName: string | null; newKind: FieldKind | null; newLabel: string | null; clearLabel: boolean }
  | { op: "reorder"; order: string[] };

/** The commands that turn the baseline into the drafts, in the order they are sent. */
export function planFieldSave(baseline: readonly FieldDraft[], drafts: readonly FieldDraft[]): FieldStep[] {
  const steps: FieldStep[] = [];
  const base = new Map(baseline.map((d) => [d.original, d]));
  for (const d of drafts) if (d.removed) steps.push({ op: "remove", field: d.original });
  const kept = drafts.filter((d) => !d.removed);
  for (const d of kept) {
    const o = base.get(d.original);
    if (!o) continue;
    const slug = d.slug.trim();
    const slugChanged = slug !== "" && slug !== o.slug;
    const kindChanged = d.kind !== o.kind;
    const label = d.label.trim();
    const labelChanged = label !== o.label.trim();
    if (!slugChanged && !kindChanged && !labelChanged) continue;
    steps.push({
      op: "edit",
      field: d.original,
      newName: slugChanged ? slug : null,
      newKind: kindChanged ? (d.kind as FieldKind) : null,
      newLabel: labelChanged && label !== "" ? label : null,
      clearLabel: labelChanged && label === "",
    });
  }
  const baseOrder = baseline.filter((b) => kept.some((d) => d.original === b.original)).map((b) => b.original);
  const keptOrder = kept.map((d) => d.original);
  if (kept.length > 1 && keptOrder.some((name, i) => name !== baseOrder[i])) {
    steps.push({ op: "reorder", order: kept.map(draftName) });
  }
  return steps;
}

/** Moves the draft at `from` to position `to`. */
export function moveDraft<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || to < 0 || to >= list.length) return [...list];
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}
