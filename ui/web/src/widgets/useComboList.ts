import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";

export interface ComboListOptions {
  /** How many options the list holds. */
  count: number;
  /** Whether an open list shows with no options (to say there are none). */
  showEmpty?: boolean;
  /** Enter on the highlighted option. */
  onPick: (index: number) => void;
  /** The list closed by Escape or a press outside it. */
  onDismiss?: () => void;
}

/**
 * The state and keyboard handling of a text field with a list of options below
 * it: open/closed, the highlighted option, closing on a press outside `wrap`,
 * and the arrow, Home, End, Enter and Escape keys.
 */
export function useComboList({ count, showEmpty = false, onPick, onDismiss }: ComboListOptions) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const wrap = useRef<HTMLDivElement>(null);
  const listId = useId();
  const showing = open && (showEmpty || count > 0);
  const hi = highlight >= count ? count - 1 : highlight;

  const dismiss = useRef(onDismiss);
  useEffect(() => {
    dismiss.current = onDismiss;
  });

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) {
        setOpen(false);
        dismiss.current?.();
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  useEffect(() => {
    if (showing && hi >= 0) document.getElementById(`${listId}-${hi}`)?.scrollIntoView?.({ block: "nearest" });
  }, [showing, hi, listId]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        setOpen(true);
        setHighlight((h) => Math.min(h + 1, count - 1));
        break;
      case "ArrowUp":
        e.preventDefault();
        setOpen(true);
        setHighlight((h) => Math.max(h - 1, 0));
        break;
      case "Home":
        if (showing) {
          e.preventDefault();
          setHighlight(0);
        }
        break;
      case "End":
        if (showing) {
          e.preventDefault();
          setHighlight(count - 1);
        }
        break;
      case "Enter":
        if (showing && hi >= 0) {
          e.preventDefault();
          onPick(hi);
        }
        break;
      case "Escape":
        if (showing) {
          e.preventDefault();
          e.stopPropagation();
          setOpen(false);
          onDismiss?.();
        }
        break;
    }
  };

  return { open, setOpen, showing, hi, setHighlight, wrap, listId, onKeyDown };
}
