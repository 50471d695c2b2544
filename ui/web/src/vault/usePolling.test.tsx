import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VaultUnlocksContext } from "./unlocks";
import { usePolling } from "./usePolling";

let visibility: DocumentVisibilityState = "visible";

function setVisibility(v: DocumentVisibilityState) {
  visibility = v;
  document.dispatchEvent(new Event("visibilitychange"));
}

function Poller({ cb, ms, enabled = true, onWaiting }: {
  cb: () => void | Promise<unknown>;
  ms: number;
  enabled?: boolean;
  onWaiting?: (waitedMs: number) => void;
}) {
  usePolling(cb, ms, enabled, { onWaiting });
  return null;
}

describe("usePolling", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    // On a whole minute: every interval's grid starts here.
    vi.setSystemTime(Date.UTC(2026, 0, 1));
    visibility = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("runs at once, then at every interval", () => {
    const cb = vi.fn();
    render(<Poller cb={cb} ms={1000} />);
    expect(cb).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(3000));
    expect(cb).toHaveBeenCalledTimes(4);
  });

  it("runs polls started apart on one grid, so that those due together run in one wake-up", () => {
    const at: Record<string, number[]> = { five: [], ten: [] };
    const five = () => {
      at.five.push(Date.now());
    };
    const ten = () => {
      at.ten.push(Date.now());
    };
    render(<Poller cb={five} ms={5_000} />);
    act(() => vi.advanceTimersByTime(1_300));
    render(<Poller cb={ten} ms={10_000} />);
    const timeouts = vi.spyOn(globalThis, "setTimeout");
    act(() => vi.advanceTimersByTime(60_000));
    // After its first interval, every call of the 10 s poll comes with one of the 5 s poll's.
    const later = at.ten.slice(2);
    expect(later.length).toBeGreaterThan(3);
    for (const t of later) expect(at.five).toContain(t);
    // One timer for both: no more timeouts than rounds.
    expect(timeouts.mock.calls.length).toBeLessThanOrEqual(new Set([...at.five, ...at.ten]).size + 1);
  });

  it("stops while hidden and runs at once when shown again; focus while running changes nothing", () => {
    const cb = vi.fn();
    render(<Poller cb={cb} ms={1000} />);
    act(() => setVisibility("hidden"));
    act(() => vi.advanceTimersByTime(5000));
    expect(cb).toHaveBeenCalledTimes(1);
    act(() => setVisibility("visible"));
    expect(cb).toHaveBeenCalledTimes(2);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(cb).toHaveBeenCalledTimes(2);
    act(() => vi.advanceTimersByTime(1000));
    expect(cb).toHaveBeenCalledTimes(3);
  });

  it("does not start while hidden or disabled, and stops on unmount", () => {
    visibility = "hidden";
    const cb = vi.fn();
    const { rerender, unmount } = render(<Poller cb={cb} ms={1000} />);
    act(() => vi.advanceTimersByTime(3000));
    expect(cb).not.toHaveBeenCalled();
    visibility = "visible";
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(cb).toHaveBeenCalledTimes(1);
    rerender(<Poller cb={cb} ms={1000} enabled={false} />);
    act(() => vi.advanceTimersByTime(3000));
    expect(cb).toHaveBeenCalledTimes(1);
    rerender(<Poller cb={cb} ms={1000} />);
    expect(cb).toHaveBeenCalledTimes(2);
    unmount();
    act(() => vi.advanceTimersByTime(3000));
    expect(cb).toHaveBeenCalledTimes(2);
  });

  it("always calls the latest callback and survives a failing one", async () => {
    const first = vi.fn(() => Promise.reject(new Error("x")));
    const second = vi.fn();
    const { rerender } = render(<Poller cb={first} ms={1000} />);
    rerender(<Poller cb={second} ms={1000} />);
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("skips polls while the last call has not answered, and says how long it has waited", async () => {
    let answer: () => void = () => {};
    const cb = vi.fn(() => new Promise<void>((r) => (answer = r)));
    const waited: number[] = [];
    render(<Poller cb={cb} ms={1000} onWaiting={(ms) => waited.push(ms)} />);
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(cb).toHaveBeenCalledTimes(1);
    expect(waited).toEqual([1000, 2000, 3000]);
    // Hidden and shown again, or focused: still the one call.
    act(() => setVisibility("hidden"));
    act(() => setVisibility("visible"));
    expect(cb).toHaveBeenCalledTimes(1);
    // The answer comes: the next interval polls again.
    await act(async () => answer());
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(cb).toHaveBeenCalledTimes(2);
  });

  it("polls again after a call that failed", async () => {
    const cb = vi.fn(() => Promise.reject(new Error("daemon gone")));
    render(<Poller cb={cb} ms={1000} />);
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(cb).toHaveBeenCalledTimes(3);
  });

  it("runs at once when the vault becomes unlocked, and once more after a call pending then", async () => {
    let answer: () => void = () => {};
    let pending = false;
    const cb = vi.fn(() => (pending ? new Promise<void>((r) => (answer = r)) : undefined));
    const at = (unlocks: number) => (
      <VaultUnlocksContext.Provider value={unlocks}><Poller cb={cb} ms={30_000} /></VaultUnlocksContext.Provider>
    );
    const { rerender } = render(at(0));
    expect(cb).toHaveBeenCalledTimes(1);
    rerender(at(1));
    expect(cb).toHaveBeenCalledTimes(2);
    // The timer restarted: the next poll is a whole interval after the unlock.
    await act(async () => vi.advanceTimersByTimeAsync(29_999));
    expect(cb).toHaveBeenCalledTimes(2);
    pending = true;
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(cb).toHaveBeenCalledTimes(3);
    // Unlocked again while that call (made while locked) is pending: one
    // more read as soon as it answers, not a whole interval later.
    rerender(at(2));
    expect(cb).toHaveBeenCalledTimes(3);
    pending = false;
    await act(async () => answer());
    expect(cb).toHaveBeenCalledTimes(4);
  });
});
