// Text that comes from outside the application (an import file, a vault
// entry's title or purpose) may hold direction marks or right-to-left
// letters. Set apart in an isolate, it cannot reorder the application's own
// words around it. Whole elements of such text use <bdi> instead.
export const isolate = (text: string): string => `\u2068${text}\u2069`;

// A purpose is the application's sentence around a title it isolates itself
// ("<title> — imported from Bitwarden"): shown in the interface's own
// direction, set apart from what is around it, never with a direction its
// first letter picks (<bdi>'s), which a right-to-left title would turn
// around. The class of such an element.
export const PURPOSE_ISOLATE = "purpose-text";
