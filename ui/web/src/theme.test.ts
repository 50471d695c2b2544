import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getThemePref, initTheme, resetThemeForTests, setThemePref, toggleTheme } from "./theme";

let prefersLight = false;
const mqListeners = new Set<() => void>();

beforeEach(() => {
  prefersLight = false;
  mqListeners.clear();
  resetThemeForTests();
  window.matchMedia = vi.fn((query: string) => ({
    get matches() {
      return query.includes("light") && prefersLight;
    },
    media: query,
    addEventListener: (_: string, fn: () => void) => mqListeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => mqListeners.delete(fn),
  })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  document.documentElement.removeAttribute("data-theme");
});

const applied = () => document.documentElement.getAttribute("data-theme");

describe("theme", () => {
  it("counts an absent or unknown preference as system", () => {
    expect(getThemePref()).toBe("system");
    localStorage.setItem("orvanta.theme", "purple");
    expect(getThemePref()).toBe("system");
  });

  it("follows the system scheme while the preference is system, and not when explicit", () => {
    initTheme();
    expect(applied()).toBe("dark");
    prefersLight = true;
    mqListeners.forEach((fn) => fn());
    expect(applied()).toBe("light");
    setThemePref("dark");
    mqListeners.forEach((fn) => fn());
    expect(applied()).toBe("dark");
  });

  it("follows another window's choice", () => {
    initTheme();
    localStorage.setItem("orvanta.theme", "light");
    window.dispatchEvent(new StorageEvent("storage", { key: "orvanta.theme", newValue: "light" }));
    expect(applied()).toBe("light");
  });

  it("announces a change and toggles system-dark into an explicit light", () => {
    const seen = vi.fn();
    window.addEventListener("orvanta:theme", seen);
    toggleTheme();
    expect(localStorage.getItem("orvanta.theme")).toBe("light");
    expect(applied()).toBe("light");
    toggleTheme();
    expect(localStorage.getItem("orvanta.theme")).toBe("dark");
    expect(seen).toHaveBeenCalledTimes(2);
    window.removeEventListener("orvanta:theme", seen);
  });
});
