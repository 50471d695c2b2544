import { describe, expect, it } from "vitest";
import { defaultBackupName, generatePassphrase, passphraseStrength, SYMBOLS, uniformBelow, type RandomSource } from "./passphrase";
import { PASSPHRASE_WORDS } from "./passphraseWords";

/** A random source that hands out the given numbers in turn. */
function scripted(values: number[]): RandomSource & { used: number } {
  const src = Object.assign((out: Uint32Array) => {
    for (let i = 0; i < out.length; i++) out[i] = values[src.used++];
  }, { used: 0 });
  return src;
}

describe("passphraseStrength", () => {
  it.each([
    ["", 0, "tooShort"],
    ["abc", 0, "tooShort"],
    ["Ab1", 1, "weak"],
    ["abcdefgh", 1, "weak"],
    ["Abcdefg1", 2, "ok"],
    ["abcdefghijklmn", 2, "ok"],
    ["Abcdefghijklm1", 3, "strong"],
    ["abcdefghijklmnopqrst", 3, "strong"],
    ["Abcdefghijklmnopqrs1", 4, "excellent"],
    ["abc-defghijklmnopqr1", 4, "excellent"],
    ["ÄÖÜäöüßéèêabcdefghij", 3, "strong"],
  ])("%j scores %i (%s)", (text, score, label) => {
    expect(passphraseStrength(text)).toEqual({ score, key: `settings.backup.strength.${label}` });
  });

  it("counts length in UTF-16 units, so an emoji counts twice", () => {
    expect(passphraseStrength("😀😀😀😀").score).toBe(1);
  });
});

describe("generatePassphrase", () => {
  const form = new RegExp(`^([a-z]+)-([a-z]+)-([a-z]+)-([a-z]+)([0-9]{2})([${SYMBOLS.replace(/[\^\]\\-]/g, "\\$&")}])$`);

  it("draws from a list of at least 1,024 distinct words that starts with the short list", () => {
    expect(new Set(PASSPHRASE_WORDS).size).toBe(PASSPHRASE_WORDS.length);
    expect(PASSPHRASE_WORDS.length).toBeGreaterThanOrEqual(1024);
    expect(PASSPHRASE_WORDS.slice(0, 4)).toEqual(["amber", "banjo", "coral", "delta"]);
    expect(PASSPHRASE_WORDS[31]).toBe("fable");
    for (const w of PASSPHRASE_WORDS) expect(w).toMatch(/^[a-z]+$/);
  });

  it("gives four list words, two digits and one symbol", () => {
    for (let i = 0; i < 50; i++) {
      const m = form.exec(generatePassphrase());
      expect(m).not.toBeNull();
      for (const w of m!.slice(1, 5)) expect(PASSPHRASE_WORDS).toContain(w);
    }
  });

  it("maps the random numbers to words, a zero-padded number and a symbol", () => {
    const n = PASSPHRASE_WORDS.length;
    const src = scripted([0, 1, n + 2, n - 1, 7, 8]);
    expect(generatePassphrase(src)).toBe(`amber-banjo-coral-${PASSPHRASE_WORDS[n - 1]}07?`);
  });

  it("carries about 50 bits", () => {
    const bits = 4 * Math.log2(PASSPHRASE_WORDS.length) + Math.log2(100) + Math.log2(SYMBOLS.length);
    expect(bits).toBeGreaterThanOrEqual(49.8);
  });
});

describe("uniformBelow", () => {
  it("draws again for values past the last whole multiple, so no value is favoured", () => {
    // 2^32 mod 100 = 96: the top 96 values of the range are refused.
    const src = scripted([0xffff_ffff, 0xffff_ffa0, 0xffff_ff9f]);
    expect(uniformBelow(100, src)).toBe(0xffff_ff9f % 100);
    expect(src.used).toBe(3);
  });

  it("takes the first draw when it lies in range", () => {
    const src = scripted([12345]);
    expect(uniformBelow(9, src)).toBe(12345 % 9);
    expect(src.used).toBe(1);
  });
});

describe("defaultBackupName", () => {
  it("uses the local date without separators", () => {
    expect(defaultBackupName(new Date(2026, 0, 5, 23, 59))).toBe("orvanta-20260105.zelkbackup");
  });
});
