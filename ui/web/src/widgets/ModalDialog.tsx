import { useEffect, useRef, type MouseEvent, type ReactNode, type SyntheticEvent } from "react";

interface DialogProps {
  open: boolean;
  onClose: () => void;
  titleId: string;
  children: ReactNode;
}

function NativeDialog({ open, onClose, titleId, children, className, width }: DialogProps & { className: string; width?: number }) {
  const ref = useRef<HTMLDialogElement>(null);
  const opener = useRef<Element | null>(null);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      opener.current = document.activeElement;
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      dialog.querySelector<HTMLElement>("[data-autofocus]")?.focus();
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
  }, [open]);

  // Focus goes back to the element that had it when the dialog opened.
  const onNativeClose = () => {
    const el = opener.current;
    opener.current = null;
    if (el instanceof HTMLElement && el.isConnected) el.focus();
  };

  const onCancel = (e: SyntheticEvent) => {
    e.preventDefault();
    onClose();
  };

  const onMouseDown = (e: MouseEvent<HTMLDialogElement>) => {
    if (e.target === e.currentTarget) onClose();
  };

  return (
    <dialog ref={ref} className={className} style={width ? { width: `min(${width}px, calc(100vw - 2rem))` } : undefined} aria-labelledby={titleId} onCancel={onCancel} onClose={onNativeClose} onMouseDown={onMouseDown}>
      {open ? children : null}
    </dialog>
  );
}

export function ModalDialog({ destructive = false, ...props }: DialogProps & { destructive?: boolean }) {
  return <NativeDialog {...props} className={`modal${destructive ? " is-destructive" : ""}`} />;
}

/** `width`: the panel's width in pixels when narrower than the default sheet. */
export function SheetDialog(props: DialogProps & { width?: number }) {
  return <NativeDialog {...props} className="modal sheet" />;
}
