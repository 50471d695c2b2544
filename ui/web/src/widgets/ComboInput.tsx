import { useMemo } from "react";
import { useComboList } from "./useComboList";

/** The suggestions that fit what was typed, at most `max`. */
export function filterSuggestions(suggestions: readonly string[], value: string, max = 8): string[] {
  const input = value.trim().toLowerCase();
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of suggestions) {
    const s = raw.trim();
    if (!s) continue;
    const key = s.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    if (key === input) continue;
    const fits = input === "" || key.startsWith(input) || key.split(/[ /._-]/).some((w) => w.startsWith(input));
    if (!fits) continue;
    out.push(s);
    if (out.length >= max) break;
  }
  return out;
}

export interface ComboInputProps {
  value: string;
  onChange: (value: string) => void;
  suggestions: readonly string[];
  placeholder?: string;
  ariaLabel?: string;
  max?: number;
}

/** A text field that offers matching suggestions. */
export function ComboInput({ value, onChange, suggestions, placeholder, ariaLabel, max = 8 }: ComboInputProps) {
  const options = useMemo(() => filterSuggestions(suggestions, value, max), [suggestions, value, max]);
  const { setOpen, showing, hi, setHighlight, wrap, listId, onKeyDown } = useComboList({
    count: options.length,
    onPick: (i) => choose(options[i]),
  });

  const choose = (s: string) => {
    onChange(s);
    setOpen(false);
    setHighlight(-1);
  };

  return (
    <div ref={wrap} className="relative">
      <input
        className="input"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={showing}
        aria-controls={listId}
        aria-activedescendant={showing && hi >= 0 ? `${listId}-${hi}` : undefined}
        aria-label={ariaLabel}
        placeholder={placeholder}
        value={value}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        onFocus={() => setOpen(true)}
        onChange={(e) => {
          onChange(e.target.value);
          setOpen(true);
          setHighlight(-1);
        }}
        onKeyDown={onKeyDown}
      />
      {showing && (
        <ul id={listId} role="listbox" className="card absolute left-0 right-0 top-full z-30 mt-1 max-h-56 overflow-auto p-1 scroll-thin">
          {options.map((s, i) => (
            <li
              key={s}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === hi}
              className={`rounded-md px-2 py-1.5 text-sm ${i === hi ? "bg-accent/15 text-paper" : "text-paper-dim"}`}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(s);
              }}
              onMouseMove={() => setHighlight(i)}
            >
              {s}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
