// The add-secret form's rules: names, tags, own field slugs and strength
// estimates. The secret page applies the same tag rule.
import type { GeneratorSpec } from "../../lib/commandClient";

/** An upper-case letter, then upper-case letters, digits and underscores. */
export const NAME_RULE = /^[A-Z][A-Z0-9_]*$/;
/** 1 to 32 of lower-case letters, digits, "-", "_", "/" and ".". */
export const TAG_RULE = /^[a-z0-9\-_/.]{1,32}$/;

export const isValidTag = (tag: string): boolean => TAG_RULE.test(tag);

/** The tags of a text: pieces between commas and whitespace, lower-cased, valid, each once. */
export function parseTags(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(/[\s,]+/)) {
    const tag = piece.trim().toLowerCase();
    if (isValidTag(tag) && !out.includes(tag)) out.push(tag);
  }
  return out;
}

/** An own field's name as typed: lower case, anything but a–z, 0–9 and "_" becomes "_". */
export const toFieldSlug = (typed: string): string => typed.toLowerCase().replace(/[^a-z0-9_]/g, "_");

export type GeneratorOptions = Required<{ [K in keyof GeneratorSpec]: NonNullable<GeneratorSpec[K]> }>;

export const generatorDefaults: GeneratorOptions = {
  style: "chars", length: 24, lowercase: true, uppercase: true, digits: true, symbols: false, words: 6,
};

/** Bits of a typed value drawn from the character classes it uses. */
export function estimateEntropy(text: string): number {
  if (text.length === 0) return 0;
  let pool = 0;
  if (/[a-z]/.test(text)) pool += 26;
  if (/[A-Z]/.test(text)) pool += 26;
  if (/[0-9]/.test(text)) pool += 10;
  if (/[^a-zA-Z0-9]/.test(text)) pool += 33;
  return Math.round(text.length * Math.log2(Math.max(pool, 1)));
}

/** Bits of a value the generator would make with these options. */
export function generatorEntropy(o: GeneratorOptions): number {
  if (o.style === "passphrase") return Math.round(o.words * Math.log2(7772));
  let pool = (o.lowercase ? 26 : 0) + (o.uppercase ? 26 : 0) + (o.digits ? 10 : 0) + (o.symbols ? 11 : 0);
  if (pool === 0) pool = 26 + 10;
  return Math.round(o.length * Math.log2(pool));
}

export type StrengthTier = "weak" | "fair" | "strong" | "excellent";

export interface TierLook {
  tier: StrengthTier;
  colour: string;
  percent: number;
}

export function strengthTier(bits: number): TierLook {
  if (bits < 60) return { tier: "weak", colour: "var(--bad)", percent: 25 };
  if (bits < 90) return { tier: "fair", colour: "var(--warn)", percent: 55 };
  if (bits < 120) return { tier: "strong", colour: "var(--good)", percent: 80 };
  return { tier: "excellent", colour: "var(--accent)", percent: 100 };
}
