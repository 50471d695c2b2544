// The modifier written Mod: Command on Apple systems, Control elsewhere.

export function isApple(): boolean {
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.userAgent);
}

export function hasMod(e: { metaKey: boolean; ctrlKey: boolean }): boolean {
  return isApple() ? e.metaKey : e.ctrlKey;
}

/** The modifier's sign as shown before a key: "⌘" or "Ctrl+". */
export function modSign(): string {
  return isApple() ? "⌘" : "Ctrl+";
}

/** The digit 1–9 of a key press (by the physical key), or null. */
export function digitOf(e: { code: string; key: string }): number | null {
  const m = /^(?:Digit|Numpad)([1-9])$/.exec(e.code);
  if (m) return Number(m[1]);
  return /^[1-9]$/.test(e.key) && !e.code ? Number(e.key) : null;
}
