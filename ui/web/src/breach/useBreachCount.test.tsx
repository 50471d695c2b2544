import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { commandError, installShell } from "../test/fakeShell";
import { breachCountOf, toBreachSnapshot, useBreachCount } from "./useBreachCount";

function Count({ name }: { name: string }) {
  return <span data-testid="n">{useBreachCount(name)}</span>;
}

describe("breach snapshot", () => {
  it("keeps only positive counts and treats odd names as plain keys", () => {
    const s = toBreachSnapshot(JSON.parse('{"checked_at":"2025-05-01T10:00:00Z","pwned":{"A":3,"B":0,"C":"7","__proto__":2}}'));
    expect(s.checkedAt).toBe("2025-05-01T10:00:00Z");
    expect(breachCountOf(s, "A")).toBe(3);
    expect(breachCountOf(s, "B")).toBe(0);
    expect(breachCountOf(s, "C")).toBe(0);
    expect(breachCountOf(s, "constructor")).toBe(0);
    expect(breachCountOf(s, "__proto__")).toBe(2);
    expect(toBreachSnapshot(null)).toEqual({ checkedAt: null, pwned: {} });
  });

  it.each([
    ["a counted name", () => ({ checked_at: null, pwned: { TOKEN: 12 } }), "12"],
    ["an unknown name", () => ({ checked_at: null, pwned: { OTHER: 1 } }), "0"],
    ["a failure", () => { throw commandError("internal"); }, "0"],
  ])("useBreachCount reads %s", async (_label, handler, shown) => {
    installShell({ breach_last: handler });
    await act(async () => {
      render(<Count name="TOKEN" />);
    });
    expect(screen.getByTestId("n").textContent).toBe(shown);
  });
});
