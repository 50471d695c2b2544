// Small pieces shared by the settings tabs.
import { LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { copyText } from "../shell/clipboard";

/** A scheduler whose timers all die with the component. */
export function useManagedTimeout(): (callback: () => void, ms: number) => void {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const set = timers.current;
    return () => {
      for (const id of set) clearTimeout(id);
      set.clear();
    };
  }, []);
  return useCallback((callback: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      callback();
    }, ms);
    timers.current.add(id);
  }, []);
}

export function Spinner({ size = 14 }: { size?: number }) {
  return <LoaderCircle size={size} className="animate-spin" aria-hidden="true" />;
}

export function ToggleSwitch({ on, onToggle, label, disabled = false }: {
  on: boolean;
  onToggle: () => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      onClick={onToggle}
      className={`relative inline-flex h-6 w-11 flex-none items-center rounded-full p-0.5 transition-colors ${
        on ? "bg-accent/70" : "bg-ink-600"} ${disabled ? "opacity-50" : ""}`}
    >
      <span
        aria-hidden="true"
        className={`block h-[18px] w-[18px] rounded-full bg-white shadow transition-transform ${on ? "translate-x-5" : "translate-x-0"}`}
      />
    </button>
  );
}

/** A settings card: a title line with an optional right-hand part, then the body. */
export function SettingsCard({ title, right, children, label }: {
  title?: ReactNode;
  right?: ReactNode;
  children?: ReactNode;
  label?: string;
}) {
  return (
    <section className="card flex flex-col gap-3 p-5" aria-label={label}>
      {(title || right) && (
        <header className="flex items-start gap-3">
          {title && <h2 className="flex-1 text-sm font-semibold">{title}</h2>}
          {right}
        </header>
      )}
      {children}
    </section>
  );
}

/** A row of buttons of which one is chosen. */
export function Segmented<T extends string>({ options, value, onChange, label }: {
  options: { value: T; label: string }[];
  value: T;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div role="group" aria-label={label} className="inline-flex flex-wrap gap-1 rounded-lg border border-ink-600 p-1">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          className={`rounded-md px-3 py-1 text-sm ${o.value === value ? "bg-accent text-ink-950" : "text-paper-dim hover:text-paper"}`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

/**
 * Puts a value the application holds (a generated passphrase, a pairing code)
 * on the clipboard through the shell, kept from clipboard managers and cleared
 * again; reports whether it worked.
 */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await copyText(text, { secret: true });
    return true;
  } catch {
    return false;
  }
}
