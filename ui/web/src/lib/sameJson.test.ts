import { describe, expect, it } from "vitest";
import { sameJson } from "./sameJson";

const record = { name: "A", kind: "api_key", tags: ["x"], inventory: { provider: "stripe", usages: [{ platform: "vercel", env: null }] }, rotation: null };

describe("sameJson", () => {
  it.each([
    ["the same record read twice", record, structuredClone(record), true],
    ["keys in another order", { a: 1, b: [1, 2] }, { b: [1, 2], a: 1 }, true],
    ["a nested value changed", record, { ...record, inventory: { provider: "stripe", usages: [{ platform: "vercel", env: "prod" }] } }, false],
    ["a tag added", record, { ...record, tags: ["x", "y"] }, false],
    ["array order", [1, 2], [2, 1], false],
    ["a key only on one side", { a: 1 }, { a: 1, b: null }, false],
    ["null against a missing key", { a: null }, { b: null }, false],
    ["null against an empty object", null, {}, false],
    ["an array against an object with index keys", [1], { 0: 1 }, false],
    ["numbers and their text", { n: 1 }, { n: "1" }, false],
    ["empty lists", [], [], true],
  ])("%s", (_, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});
