import type { SecretFieldMeta, SecretMeta } from "../lib/types";

/** A field's label when it has one, else its name. */
export function fieldLabel(field: SecretFieldMeta): string {
  const label = field.label?.trim();
  return label ? field.label! : field.name;
}

/** A secret's fields in their set order (a field without one counts by its position). */
export function orderedFields(secret: SecretMeta): SecretFieldMeta[] {
  return (secret.fields ?? [])
    .map((f, i) => ({ f, key: typeof f.order === "number" ? f.order : i, i }))
    .sort((a, b) => a.key - b.key || a.i - b.i)
    .map((x) => x.f);
}
