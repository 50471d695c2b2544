import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { ComboInput, filterSuggestions } from "./ComboInput";
import { daysUntil, expiringSoon, formatDate, formatDateTime, formatRelative } from "./dates";
import { announceDaemonAnswers } from "../vault/daemonAnswers";
import { toast, ToastStack } from "./toast";
import { typedAs } from "./typedAs";

describe("dates", () => {
  const now = Date.parse("2026-06-01T12:00:00Z");
  it.each<[number, string]>([
    [-90, "2 minutes ago"],
    [-30, "30 seconds ago"],
    [-86_400, "yesterday"],
    [3 * 86_400, "in 3 days"],
    [-45 * 86_400, "2 months ago"],
    [-400 * 86_400, "last year"],
  ])("formatRelative of %d s", (secs, text) => {
    expect(formatRelative(new Date(now + secs * 1000).toISOString(), "en", now)).toBe(text);
  });
  it("formats in each locale asked for, whichever came first", () => {
    const ts = new Date(now - 86_400_000).toISOString();
    expect(formatRelative(ts, "es", now)).toBe("ayer");
    expect(formatRelative(ts, "en", now)).toBe("yesterday");
    const day = formatDateTime("2026-06-01T12:00:00Z", "es");
    expect(formatDateTime("2026-06-01T12:00:00Z", "en")).not.toBe(day);
    expect(formatDate("2026-06-01T12:00:00Z", "en")).not.toBe(formatDateTime("2026-06-01T12:00:00Z", "en"));
  });
  it("returns unparsable text unchanged", () => {
    expect(formatRelative("soon", "en", now)).toBe("soon");
    expect(formatDateTime("whenever", "en")).toBe("whenever");
  });
  it("counts whole days toward zero and flags 30 days or less", () => {
    expect(daysUntil(new Date(now + 1.9 * 86_400_000).toISOString(), now)).toBe(1);
    expect(daysUntil(new Date(now - 1.9 * 86_400_000).toISOString(), now)).toBe(-1);
    expect(daysUntil(null, now)).toBeNull();
    expect(expiringSoon(new Date(now + 30 * 86_400_000).toISOString(), now)).toEqual({ days: 30 });
    expect(expiringSoon(new Date(now + 31 * 86_400_000).toISOString(), now)).toBeNull();
    expect(expiringSoon(new Date(now - 5 * 86_400_000).toISOString(), now)).toEqual({ days: -5 });
  });
});

describe("ComboInput suggestions", () => {
  it("keep one form of a duplicate, match at word starts, skip the typed value", () => {
    expect(filterSuggestions(["prod", "Prod", "pre-prod", "staging"], "pr")).toEqual(["prod", "pre-prod"]);
    expect(filterSuggestions(["prod", "Prod", "pre-prod"], "prod")).toEqual(["pre-prod"]);
    expect(filterSuggestions(["a/b", "x.y_z", " ", "c"], "")).toEqual(["a/b", "x.y_z", "c"]);
    expect(filterSuggestions(["x.y_z"], "z")).toEqual(["x.y_z"]);
    expect(filterSuggestions(["a", "b", "c"], "", 2)).toEqual(["a", "b"]);
  });

  it("chooses with the keyboard and closes on Escape", () => {
    const onChange = vi.fn();
    render(<ComboInput value="" onChange={onChange} suggestions={["alpha", "beta"]} ariaLabel="Pick" />);
    const input = screen.getByRole("combobox", { name: "Pick" });
    fireEvent.focus(input);
    expect(input.getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("beta");
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(input.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    toast.reset();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("each lives five seconds; dismissing one leaves the other's timer alone", () => {
    render(<I18nProvider><ToastStack /></I18nProvider>);
    act(() => {
      toast.success("first");
    });
    act(() => vi.advanceTimersByTime(1000));
    act(() => {
      toast.error("second");
    });
    expect(screen.getByText("first")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.queryByText("first")).toBeNull();
    expect(screen.getByText("second")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText("second")).toBeNull();
    act(() => {
      toast.info("a");
      toast.info("b");
    });
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]);
    expect(screen.queryByText("a")).toBeNull();
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByText("b")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("b")).toBeNull();
  });

  it("keeps an error about a daemon out of reach until the daemon answers again", () => {
    render(<I18nProvider><ToastStack /></I18nProvider>);
    const down = "Save failed: Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.";
    act(() => {
      toast.error(down);
      toast.error("The value is empty. Enter a value and try again.");
      toast.success("Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.");
    });
    act(() => vi.advanceTimersByTime(60_000));
    expect(toast.list().map((x) => x.message)).toEqual([down]);
    act(() => announceDaemonAnswers());
    expect(toast.list()).toEqual([]);
  });
});

describe("typedAs", () => {
  const upper = typedAs((text) => text.toUpperCase());
  const original = Object.getOwnPropertyDescriptor(document, "execCommand");
  let calls: unknown[][];
  let answer: boolean;
  beforeEach(() => {
    calls = [];
    answer = true;
    // jsdom has no editing commands: this one records what it is asked to insert.
    Object.defineProperty(document, "execCommand", { configurable: true, value: (...args: unknown[]) => (calls.push(args), answer) });
  });
  afterEach(() => {
    if (original) Object.defineProperty(document, "execCommand", original);
    else delete (document as { execCommand?: unknown }).execCommand;
  });
  const typeInto = (field: HTMLInputElement, inputType: string, data: string | null) => {
    const e = new InputEvent("beforeinput", { inputType, data, cancelable: true, bubbles: true });
    field.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it.each<[string, string, string | null, boolean, unknown[][]]>([
    ["a typed key, rewritten through the insert command", "insertText", "g", true, [["insertText", false, "G"]]],
    ["a key the rewrite leaves alone", "insertText", "G", true, []],
    ["a paste, left to the field's onChange", "insertFromPaste", "gh", true, []],
    ["a deletion", "deleteContentBackward", null, true, []],
    ["an engine without the command: the key's own text goes in", "insertText", "g", false, [["insertText", false, "G"]]],
  ])("%s", (_, inputType, data, commandWorks, expected) => {
    answer = commandWorks;
    const field = document.createElement("input");
    const cleanup = upper(field);
    const prevented = typeInto(field, inputType, data);
    expect(calls).toEqual(expected);
    expect(prevented).toBe(expected.length > 0 && commandWorks);
    cleanup?.();
    calls = [];
    expect(typeInto(field, "insertText", "g")).toBe(false);
    expect(calls).toEqual([]);
  });
});
