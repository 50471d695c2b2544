import { memo, useMemo, useRef, useState } from "react";
import { Sparkles, X } from "lucide-react";
import { useTranslate } from "../i18n";
import { useComboList } from "../widgets/useComboList";
import { ProviderAvatar } from "./KindIcon";
import { findProvider, providerCatalog, providerCategories, providerLabel, type Provider } from "./providers";

export interface ProviderOption {
  slug: string;
  label: string;
  /** Shown with a sparkles icon and this note (translation key). */
  noteKey?: string;
}

export interface ProviderGroup {
  /** A translation key, or a category name shown as it is. */
  header: string;
  translated: boolean;
  options: ProviderOption[];
}

const WORD_BREAK = /[\s/.\-]+/;
const CUSTOM_SLUG = /^[a-z0-9._-]+$/;

function matches(query: string, slug: string, label: string): boolean {
  if (query === "" || slug.startsWith(query)) return true;
  const l = label.toLowerCase();
  return l.startsWith(query) || l.split(WORD_BREAK).some((w) => w !== "" && w.startsWith(query));
}

/** The picker's rows for a query: detected, in use, the catalogue by category, then the typed slug. */
export function providerGroups(rawQuery: string, value: string, suggested: string | null | undefined, inUse: readonly string[]): ProviderGroup[] {
  const query = rawQuery.trim().toLowerCase();
  const listed = new Set<string>();
  const groups: ProviderGroup[] = [];
  const fits = (slug: string, label: string) => matches(query, slug, label);

  const hint = suggested?.trim().toLowerCase();
  if (hint && hint !== value && fits(hint, providerLabel(hint))) {
    groups.push({ header: "secrets.provider.detected", translated: true, options: [{ slug: hint, label: providerLabel(hint), noteKey: "secrets.provider.detectedNote" }] });
    listed.add(hint);
  }

  const yours: ProviderOption[] = [];
  for (const raw of inUse) {
    const slug = raw.trim().toLowerCase();
    if (!slug || listed.has(slug) || !fits(slug, providerLabel(slug))) continue;
    listed.add(slug);
    yours.push({ slug, label: providerLabel(slug) });
  }
  if (yours.length > 0) groups.push({ header: "secrets.provider.yours", translated: true, options: yours });

  for (const cat of providerCategories) {
    const options = providerCatalog
      .filter((p: Provider) => p.category === cat.id && !listed.has(p.slug) && fits(p.slug, p.label))
      .map((p) => ({ slug: p.slug, label: p.label }));
    for (const o of options) listed.add(o.slug);
    if (options.length > 0) groups.push({ header: cat.name, translated: false, options });
  }

  if (query !== "" && CUSTOM_SLUG.test(query) && !findProvider(query) && !listed.has(query)) {
    groups.push({ header: "secrets.provider.custom", translated: true, options: [{ slug: query, label: query, noteKey: "secrets.provider.customNote" }] });
  }
  return groups;
}

export interface ProviderPickerProps {
  value: string;
  onChange: (slug: string) => void;
  suggested?: string | null;
  inUse?: readonly string[];
  id?: string;
}

const NONE: readonly string[] = [];

/**
 * A combo box over the provider catalogue that also accepts a custom slug.
 * Memoised: a form re-renders on every key typed into its other fields, and
 * the picker only needs to when its own inputs change.
 */
export const ProviderPicker = memo(function ProviderPicker({ value, onChange, suggested = null, inUse = NONE, id }: ProviderPickerProps) {
  const t = useTranslate();
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);
  // A choice puts the focus back without opening the list again.
  const refocusing = useRef(false);

  const groups = useMemo(() => providerGroups(query, value, suggested, inUse), [query, value, suggested, inUse]);
  const flat = useMemo(() => groups.flatMap((g) => g.options), [groups]);
  const { open, setOpen, hi, setHighlight, wrap, listId, onKeyDown } = useComboList({
    count: flat.length,
    showEmpty: true,
    onPick: (i) => choose(flat[i].slug),
    onDismiss: () => setQuery(""),
  });

  const choose = (slug: string) => {
    onChange(slug);
    setQuery("");
    setOpen(false);
    setHighlight(-1);
    refocusing.current = true;
    input.current?.focus();
    refocusing.current = false;
  };

  let index = -1;
  return (
    <div ref={wrap} className="relative">
      <div className="relative flex items-center">
        <span className="pointer-events-none absolute left-2.5">
          <ProviderAvatar slug={value || null} size={20} />
        </span>
        <input
          ref={input}
          id={id}
          className="input pl-9 pr-8"
          role="combobox"
          aria-autocomplete="list"
          aria-expanded={open}
          aria-controls={listId}
          aria-activedescendant={open && hi >= 0 ? `${listId}-${hi}` : undefined}
          aria-label={t("secrets.add.provider")}
          placeholder={t("secrets.add.provider.placeholder")}
          value={open ? query : value ? providerLabel(value) : ""}
          autoComplete="off"
          spellCheck={false}
          onFocus={() => {
            if (!refocusing.current) setOpen(true);
          }}
          onChange={(e) => {
            setQuery(e.target.value);
            setOpen(true);
            setHighlight(-1);
          }}
          onKeyDown={onKeyDown}
        />
        {value && (
          <button
            type="button"
            className="icon-btn absolute right-1.5"
            title={t("secrets.provider.clear")}
            aria-label={t("secrets.provider.clear")}
            onClick={() => choose("")}
          >
            <X size={14} aria-hidden="true" />
          </button>
        )}
      </div>
      {open && (
        <div id={listId} role="listbox" aria-label={t("secrets.add.provider")} className="card absolute left-0 right-0 top-full z-30 mt-1 max-h-64 overflow-auto p-1 scroll-thin">
          {flat.length === 0 && <p className="px-2 py-1.5 text-sm text-paper-faint">{t("secrets.provider.none")}</p>}
          {groups.map((g) => (
            <div key={g.header} role="group" aria-label={g.translated ? t(g.header) : g.header}>
              <p className="px-2 pb-0.5 pt-1.5 text-[11px] font-semibold uppercase tracking-wide text-paper-faint">
                {g.translated ? t(g.header) : g.header}
              </p>
              {g.options.map((o) => {
                index += 1;
                const i = index;
                return (
                  <div
                    key={`${g.header}:${o.slug}`}
                    id={`${listId}-${i}`}
                    role="option"
                    aria-selected={i === hi}
                    className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 text-sm ${i === hi ? "bg-accent/15 text-paper" : "text-paper-dim"}`}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      choose(o.slug);
                    }}
                    onMouseMove={() => setHighlight(i)}
                  >
                    {o.noteKey ? <Sparkles size={14} className="text-accent-soft" aria-hidden="true" /> : <ProviderAvatar slug={o.slug} size={16} />}
                    <span className="min-w-0 flex-1 truncate">{o.label}</span>
                    {o.noteKey && <span className="text-xs text-paper-faint">{t(o.noteKey)}</span>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
