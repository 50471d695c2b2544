import { useI18n } from "../i18n";
import { ConfirmDialog } from "./ConfirmDialog";
import type { QuickCopy } from "./useQuickCopy";

export function ScreenCaptureConfirm({ copy }: { copy: QuickCopy }) {
  const { t } = useI18n();
  const o = copy.pendingCaptureOverride;
  return (
    <ConfirmDialog
      open={o !== null}
      destructive
      title={t("secrets.capture.title")}
      body={
        <>
          {t("secrets.capture.bodyPre")} <span className="font-mono text-paper">'{o?.name ?? ""}'</span> {t("secrets.capture.bodyPost")}
        </>
      }
      confirmLabel={t("secrets.capture.confirm")}
      cancelLabel={t("common.cancel")}
      onConfirm={() => void copy.confirmCaptureOverride()}
      onCancel={copy.cancelCaptureOverride}
    />
  );
}
