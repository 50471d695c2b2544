import { useEffect, useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { onDaemonAnswers, saysDaemonDown } from "../vault/daemonAnswers";

export type ToastKind = "success" | "error" | "info";
export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
}

const LIFETIME_MS = 5000;

let toasts: Toast[] = [];
let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
const subscribers = new Set<() => void>();

function notify(): void {
  for (const s of subscribers) s();
}

function add(kind: ToastKind, message: string): number {
  const id = nextId++;
  toasts = [...toasts, { id, kind, message }];
  timers.set(id, setTimeout(() => dismiss(id), LIFETIME_MS));
  notify();
  return id;
}

// Keeps a toast until it is dismissed: its timer goes.
function keep(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
}

function dismiss(id: number): void {
  const timer = timers.get(id);
  if (timer !== undefined) clearTimeout(timer);
  timers.delete(id);
  const next = toasts.filter((t) => t.id !== id);
  if (next.length === toasts.length) return;
  toasts = next;
  notify();
}

export const toast = {
  success: (message: string) => add("success", message),
  error: (message: string) => add("error", message),
  info: (message: string) => add("info", message),
  dismiss,
  list: (): readonly Toast[] => toasts,
  subscribe(fn: () => void): () => void {
    subscribers.add(fn);
    return () => subscribers.delete(fn);
  },
  /** For tests: drop every toast and restart the ids. */
  reset(): void {
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
    toasts = [];
    nextId = 1;
    notify();
  },
};

/**
 * The toasts, in the window's bottom right corner; `contained` places them at
 * the bottom of the nearest positioned box instead, so that a small window's
 * footer (its buttons, its key hints) stays visible below them.
 */
export function ToastStack({ contained = false }: { contained?: boolean }) {
  const { t } = useI18n();
  const list = useSyncExternalStore(toast.subscribe, toast.list, toast.list);
  // An error about a daemon out of reach stays while it is out of reach (what
  // to do stays in view) and goes once the daemon answers again.
  useEffect(() => {
    for (const item of list) {
      if (item.kind === "error" && saysDaemonDown(item.message, t)) keep(item.id);
    }
  }, [list, t]);
  useEffect(() => onDaemonAnswers(() => {
    for (const item of toast.list()) {
      if (item.kind === "error" && saysDaemonDown(item.message, t)) dismiss(item.id);
    }
  }), [t]);
  if (list.length === 0) return null;
  const place = contained ? "absolute bottom-2 right-2 max-w-[calc(100%-1rem)]" : "fixed bottom-3 right-3";
  return (
    <div className={`${place} z-50 flex w-72 flex-col gap-2`} role="status" aria-live="polite">
      {list.map((item) => (
        <div key={item.id} className={`toast toast-${item.kind} card flex items-start gap-2 px-3 py-2 text-sm`}>
          <span className="min-w-0 flex-1 break-words text-balance">{item.message}</span>
          <button type="button" className="flex-none leading-none text-paper-faint hover:text-paper" aria-label={t("a11y.dismiss")} onClick={() => dismiss(item.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
