import { describe, expect, it } from "vitest";
import { badgeText } from "./NavItem";
import { parseSidebarWidth } from "./sidebar";
import { isNewerVersion, readUpdateAvailable } from "./updates";

describe("sidebar width", () => {
  it.each<[string | null, number]>([
    ["50", 200], ["1000", 380], ["300.6", 301], ["abc", 248], ["0", 248], ["-5", 248], [null, 248], ["", 248], ["Infinity", 248],
  ])("%j gives %d", (raw, width) => {
    expect(parseSidebarWidth(raw)).toBe(width);
  });
});

describe("badges", () => {
  it.each([[150, "99+"], [99, "99"], [100, "99+"], [1, "1"]])("%d shows %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe("update versions", () => {
  it.each<[string, string, boolean]>([
    ["v1.8.0", "1.7.1", true],
    ["1.7.1", "1.7.1", false],
    ["1.7", "1.7.0", false],
    ["1.7.0.1", "1.7", true],
    ["1.10.0", "1.9.9", true],
    ["1.8.0-beta", "1.7.1", false],
    ["1.8.0+b", "1.7.1", false],
    ["", "1.7.1", false],
    ["1.x", "1.7.1", false],
    [" v2 ", "1.7.1", true],
  ])("%j newer than %j: %s", (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer);
  });

  it("keeps a newer stored version and removes one that is not newer", () => {
    localStorage.setItem("orvanta.updateAvailable", "v1.8.0");
    expect(readUpdateAvailable("1.7.1")).toBe("v1.8.0");
    localStorage.setItem("orvanta.updateAvailable", "1.8.0-rc1");
    expect(readUpdateAvailable("")).toBe("1.8.0-rc1");
    expect(readUpdateAvailable("1.7.1")).toBeNull();
    expect(localStorage.getItem("orvanta.updateAvailable")).toBeNull();
  });
});
