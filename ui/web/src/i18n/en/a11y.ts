export const a11y: Record<string, string> = {
  "a11y.dismiss": "Dismiss",
  "a11y.toggleSidebar": "Toggle sidebar",
  "a11y.primaryNav": "Primary navigation",
  "rail.resize": "Resize sidebar",
};
