// Whether two findings are the same: every field, the repair compared field by
// field, whatever order the keys came in.
import type { HealthFinding } from "./model";

function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  const bo = b as Record<string, unknown>;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(bo, k) && same((a as Record<string, unknown>)[k], bo[k]));
}

export function sameFinding(a: HealthFinding, b: HealthFinding): boolean {
  return same(a, b);
}
