export const common: Record<string, string> = {
  "common.cancel": "Cancel",
  "common.copied": "Copied",
  "common.copy": "Copy",
  "common.hide": "Hide",
  "common.loading": "Loading…",
  "common.refresh": "Refresh",
  "common.retry": "Retry",
  "common.save": "Save",
  "common.saving": "Saving…",
  "common.show": "Show",
};
