import { describe, expect, it } from "vitest";
import type { SecretMeta } from "../lib/types";
import { HEADER_HEIGHT, ITEM_HEIGHT, rowTop, rowsBetween } from "./SecretsWorkspace";
import type { Group, GroupAxis } from "./viewState";

const secret = (name: string): SecretMeta => ({ name, kind: "api_key", tags: [] });
const group = (key: string, n: number): Group => ({ key, label: key, secrets: Array.from({ length: n }, (_, i) => secret(`${key}-${i}`)) });
const groups = [group("a", 3), group("b", 1), group("c", 5), group("d", 0), group("e", 2)];

// Every row laid out one after the other: what the window must be a band of.
function allRows(gs: readonly Group[], axis: GroupAxis, collapsed: ReadonlySet<string>) {
  const rows: { id: string; top: number; bottom: number }[] = [];
  let top = 0;
  for (const g of gs) {
    const shut = axis !== "none" && collapsed.has(g.key);
    if (axis !== "none") {
      rows.push({ id: `h:${g.key}`, top, bottom: top + HEADER_HEIGHT });
      top += HEADER_HEIGHT;
    }
    if (shut) continue;
    for (const s of g.secrets) {
      rows.push({ id: s.name, top, bottom: top + ITEM_HEIGHT });
      top += ITEM_HEIGHT;
    }
  }
  return { rows, height: top };
}

describe("list window", () => {
  const cases: { axis: GroupAxis; collapsed: string[] }[] = [
    { axis: "kind", collapsed: [] },
    { axis: "kind", collapsed: ["a", "c"] },
    { axis: "none", collapsed: ["a"] },
  ];
  it.each(cases)("answers exactly the rows overlapping each band, with their place and offset ($axis, collapsed $collapsed)", ({ axis, collapsed }) => {
    const shut = new Set(collapsed);
    const { rows: every, height } = allRows(groups, axis, shut);
    const edges = [0, 1, HEADER_HEIGHT - 1, HEADER_HEIGHT, HEADER_HEIGHT + ITEM_HEIGHT, 150, 200, 333, height - 1, height, height + 500];
    for (const from of edges) {
      for (const to of edges) {
        if (to <= from) continue;
        const got = rowsBetween(groups, axis, shut, from, to);
        expect(got.height).toBe(height);
        const want = every.map((r, at) => ({ ...r, at })).filter((r) => r.bottom > from && r.top < to);
        expect(got.rows.map((r) => ({ id: r.kind === "header" ? `h:${r.group.key}` : r.secret.name, top: r.top, at: r.at })), `${from}..${to}`)
          .toEqual(want.map(({ id, top, at }) => ({ id, top, at })));
      }
    }
    for (const g of groups) {
      for (const s of g.secrets) {
        expect(rowTop(groups, axis, shut, s.name), s.name).toBe(every.find((r) => r.id === s.name)?.top ?? null);
      }
    }
    expect(rowTop(groups, axis, shut, "missing")).toBeNull();
  });
});
