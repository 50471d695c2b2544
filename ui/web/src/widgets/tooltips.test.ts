import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTooltips, placeTip, TIP_DELAY_MS } from "./tooltips";

describe("placeTip", () => {
  const view = { width: 800, height: 600 };
  it.each([
    ["below and centred", { left: 100, top: 100, width: 40, height: 20 }, { width: 100, height: 24 }, { left: 70, top: 126 }],
    ["kept off the right edge", { left: 770, top: 10, width: 24, height: 24 }, { width: 300, height: 24 }, { left: 494, top: 40 }],
    ["kept off the left edge", { left: 0, top: 10, width: 24, height: 24 }, { width: 300, height: 24 }, { left: 6, top: 40 }],
    ["above when there is no room below", { left: 100, top: 560, width: 40, height: 30 }, { width: 100, height: 24 }, { left: 70, top: 530 }],
    ["no wider than the window", { left: 10, top: 10, width: 24, height: 24 }, { width: 2000, height: 24 }, { left: 6, top: 40 }],
    // Too tall for either side of a tall element: beside it, never over it.
    ["beside when there is room neither below nor above", { left: 100, top: 100, width: 40, height: 400 }, { width: 200, height: 150 }, { left: 146, top: 225 }],
    ["on the left when the right has no room either", { left: 700, top: 100, width: 40, height: 400 }, { width: 200, height: 150 }, { left: 494, top: 225 }],
  ])("%s", (_what, anchor, size, want) => expect(placeTip(anchor, size, view)).toEqual(want));
  it.each([
    ["above first when asked", { left: 100, top: 100, width: 40, height: 20 }, { left: 70, top: 70 }],
    ["below when there is no room above", { left: 100, top: 20, width: 40, height: 20 }, { left: 70, top: 46 }],
  ])("%s", (_what, anchor, want) => expect(placeTip(anchor, { width: 100, height: 24 }, view, true)).toEqual(want));
});

describe("installTooltips", () => {
  let stop: () => void;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<button id="star" title="Pin to favorites"><svg id="icon"></svg></button><p id="away">x</p>';
    stop = installTooltips(document);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });
  const star = () => document.getElementById("star")!;
  const tip = () => document.querySelector<HTMLElement>("[role=tooltip]");
  const over = (id: string) => document.getElementById(id)!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));

  it("shows the title as it is after a rest, and goes on a press until the pointer comes back", () => {
    over("icon");
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()?.textContent).toBe("Pin to favorites");
    star().dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(tip()).toBeNull();
    // The page changes the title after the click: the next tip says so.
    star().setAttribute("title", "Unpin from favorites");
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()).toBeNull();
    star().dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.getElementById("away") }));
    over("icon");
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()?.textContent).toBe("Unpin from favorites");
  });

  it("shows nothing when the pointer leaves before the rest is over", () => {
    over("star");
    star().dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.getElementById("away") }));
    vi.advanceTimersByTime(TIP_DELAY_MS);
    expect(tip()).toBeNull();
  });
});
