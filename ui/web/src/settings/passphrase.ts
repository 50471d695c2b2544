// Passphrase helpers of the backup tab: strength rating, generation and the
// default backup file name.
import { PASSPHRASE_WORDS } from "./passphraseWords";

export const BACKUP_EXTENSION = "zelkbackup";
export const MIN_PASSPHRASE = 8;
export const SYMBOLS = "!@#$%^&*?";

export const STRENGTH_KEYS = [
  "settings.backup.strength.tooShort",
  "settings.backup.strength.weak",
  "settings.backup.strength.ok",
  "settings.backup.strength.strong",
  "settings.backup.strength.excellent",
] as const;

/** Score 0..4 from the length (8, 14, 20) plus one for three character classes. */
export function passphraseStrength(text: string): { score: number; key: string } {
  let score = 0;
  if (text.length >= 8) score++;
  if (text.length >= 14) score++;
  if (text.length >= 20) score++;
  let classes = 0;
  if (/[a-z]/.test(text)) classes++;
  if (/[A-Z]/.test(text)) classes++;
  if (/[0-9]/.test(text)) classes++;
  if (/[^a-zA-Z0-9]/.test(text)) classes++;
  if (classes >= 3) score = Math.min(4, score + 1);
  return { score, key: STRENGTH_KEYS[score] };
}

export type RandomSource = (out: Uint32Array) => void;

const cryptoSource: RandomSource = (out) => {
  crypto.getRandomValues(out);
};

/** A uniform index below n, drawing again for values past the last whole multiple of n. */
export function uniformBelow(n: number, random: RandomSource = cryptoSource): number {
  const limit = Math.floor(0x1_0000_0000 / n) * n;
  const one = new Uint32Array(1);
  for (;;) {
    random(one);
    if (one[0] < limit) return one[0] % n;
  }
}

/** Four list words joined by hyphens, two digits and one symbol: about 50 bits. */
export function generatePassphrase(random: RandomSource = cryptoSource): string {
  const words = Array.from({ length: 4 }, () => PASSPHRASE_WORDS[uniformBelow(PASSPHRASE_WORDS.length, random)]);
  const digits = String(uniformBelow(100, random)).padStart(2, "0");
  const symbol = SYMBOLS[uniformBelow(SYMBOLS.length, random)];
  return `${words.join("-")}${digits}${symbol}`;
}

/** "orvanta-YYYYMMDD.zelkbackup" in local time. */
export function defaultBackupName(now: Date = new Date()): string {
  const y = String(now.getFullYear()).padStart(4, "0");
  const m = String(now.getMonth() + 1).padStart(2, "0");
  const d = String(now.getDate()).padStart(2, "0");
  return `orvanta-${y}${m}${d}.${BACKUP_EXTENSION}`;
}
