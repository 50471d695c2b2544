import { describe, expect, it } from "vitest";
import { NAME_RULE, estimateEntropy, generatorDefaults, generatorEntropy, parseTags, strengthTier, toFieldSlug } from "./rules";

describe("add-secret rules", () => {
  it.each([
    ["GITHUB_TOKEN", true], ["A", true], ["A1_B2", true], ["1TOKEN", false], ["_X", false], ["github", false], ["MY-KEY", false],
  ])("name %s valid: %s", (name, ok) => {
    expect(NAME_RULE.test(name)).toBe(ok);
  });

  it("parses tags between runs of commas and whitespace, keeping valid ones once", () => {
    expect(parseTags("CI, ci billing x/y")).toEqual(["ci", "billing", "x/y"]);
    expect(parseTags(" ,a,,  b\tc.d-e_f ")).toEqual(["a", "b", "c.d-e_f"]);
    expect(parseTags(`ok bad! ${"x".repeat(33)} ${"y".repeat(32)}`)).toEqual(["ok", "y".repeat(32)]);
  });

  it("turns a typed field name into a slug", () => {
    expect(toFieldSlug("API Key!")).toBe("api_key_");
    expect(toFieldSlug("user_name2")).toBe("user_name2");
  });

  it.each([
    [{ ...generatorDefaults }, 143, "excellent"],
    [{ ...generatorDefaults, length: 8, uppercase: false, digits: false }, 38, "weak"],
    [{ ...generatorDefaults, style: "passphrase" }, 78, "fair"],
    [{ ...generatorDefaults, lowercase: false, uppercase: false, digits: false, length: 10 }, 52, "weak"],
    [{ ...generatorDefaults, symbols: true, length: 16 }, 99, "strong"],
  ])("generator %j estimates %i bits, %s", (options, bits, tier) => {
    expect(generatorEntropy(options)).toBe(bits);
    expect(strengthTier(bits).tier).toBe(tier);
  });

  it.each([
    ["", 0], ["abc", 14], ["aB3", 18], ["a!", 12], ["ññ", 10],
  ])("typed value %j estimates %i bits", (text, bits) => {
    expect(estimateEntropy(text)).toBe(bits);
  });

  it("draws tier boundaries at 60, 90 and 120 bits", () => {
    expect([59, 60, 89, 90, 119, 120].map((b) => strengthTier(b).tier)).toEqual(["weak", "fair", "fair", "strong", "strong", "excellent"]);
  });
});
