import { useId, type ReactNode } from "react";
import { ModalDialog } from "./ModalDialog";

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  body: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel?: ReactNode;
  destructive?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ open, title, body, confirmLabel, cancelLabel = "Cancel", destructive = false, onConfirm, onCancel }: ConfirmDialogProps) {
  const titleId = useId();
  return (
    <ModalDialog open={open} onClose={onCancel} titleId={titleId} destructive={destructive}>
      <div className="p-5">
        <h2 id={titleId} className="text-base font-semibold">{title}</h2>
        <div className="mt-2 text-sm text-paper-dim">{body}</div>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="btn" onClick={onCancel}>{cancelLabel}</button>
          <button type="button" className={`btn ${destructive ? "btn-danger" : "btn-primary"}`} onClick={onConfirm} data-autofocus>
            {confirmLabel}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
