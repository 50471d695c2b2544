// The one timer behind every poll keeps its grid on the page's monotonic
// clock: a wall clock set back (by hand, stepped by NTP, a resumed machine)
// or forward changes no poll's pace.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { every } from "./pollClock";

describe("the shared poll clock", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.UTC(2026, 0, 1, 12));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ["set back an hour", -3_600_000],
    ["set forward an hour", 3_600_000],
    ["set back a day", -86_400_000],
  ])("keeps every poll's pace when the wall clock is %s", (_name, jump) => {
    const status = vi.fn();
    const list = vi.fn();
    const stops = [every(2000, status), every(5000, list)];
    vi.advanceTimersByTime(10_000);
    expect([status.mock.calls.length, list.mock.calls.length]).toEqual([5, 2]);

    vi.setSystemTime(Date.now() + jump);
    vi.advanceTimersByTime(20_000);
    expect([status.mock.calls.length, list.mock.calls.length]).toEqual([15, 6]);
    for (const stop of stops) stop();
  });
});
