import { useCallback, useEffect, useRef } from "react";
import { fieldLabel } from "../catalog/fields";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import type { SecretFieldMeta, SecretMeta } from "../lib/types";
import { toast } from "./toast";
import { clipboardClearMs, useRevealCopy, type CaptureOverride } from "./useRevealCopy";

export interface QuickCopy {
  copy: (secret: SecretMeta, field?: SecretFieldMeta) => Promise<void>;
  pendingCaptureOverride: CaptureOverride | null;
  confirmCaptureOverride: () => Promise<void>;
  cancelCaptureOverride: () => void;
}

/** Copying from the small windows, which never show a value. */
export function useQuickCopy({ holdBlur }: { holdBlur: boolean }): QuickCopy {
  const { t } = useI18n();
  const rc = useRevealCopy((text) => {
    if (text !== null) toast.error(text);
  });
  const label = useRef<string | null>(null);

  const held = useCallback(async (work: () => Promise<void>) => {
    if (!holdBlur) return work();
    await commandClient.setBlurHideSuspended(true).catch(() => {});
    try {
      await work();
    } finally {
      await commandClient.setBlurHideSuspended(false).catch(() => {});
    }
  }, [holdBlur]);

  const copy = useCallback(async (secret: SecretMeta, field?: SecretFieldMeta) => {
    if (secret.never_reveal === true) {
      toast.info(t("quick.toast.protected", { name: secret.name }));
      return;
    }
    label.current = field ? fieldLabel(field) : null;
    await held(() => rc.onCopy(secret.name, field?.name));
  }, [held, rc, t]);

  // One success notice per new copy.
  const secs = clipboardClearMs / 1000;
  useEffect(() => {
    if (!rc.copy) return;
    if (label.current) toast.success(t("quick.toast.copiedField", { field: label.current, secs }));
    else toast.success(t("quick.toast.copied", { secs }));
    // Only a new copy state announces itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rc.copy]);

  const confirmCaptureOverride = useCallback(() => held(rc.onConfirmCaptureOverride), [held, rc.onConfirmCaptureOverride]);

  return {
    copy,
    pendingCaptureOverride: rc.pendingCaptureOverride,
    confirmCaptureOverride,
    cancelCaptureOverride: rc.cancelCaptureOverride,
  };
}
