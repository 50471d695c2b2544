export const SIDEBAR_COLLAPSED_KEY = "orvanta.sidebarCollapsed";
export const SIDEBAR_WIDTH_KEY = "orvanta.sidebarWidth";
export const SIDEBAR_MIN = 200;
export const SIDEBAR_MAX = 380;
export const SIDEBAR_DEFAULT = 248;

export function clampSidebarWidth(n: number): number {
  return Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, n)));
}

/** The stored width: a finite number above 0, clamped; anything else gives the default. */
export function parseSidebarWidth(raw: string | null): number {
  if (raw === null || raw.trim() === "") return SIDEBAR_DEFAULT;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 ? clampSidebarWidth(n) : SIDEBAR_DEFAULT;
}
