import { Activity, HeartPulse, KeyRound, LayoutDashboard, Lock, Plus, Search, Settings, ShieldExclamationPoint, SunMoon, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useNavigate } from "react-router-dom";
import { QuickResultList } from "../catalog/QuickResultList";
import { useQuickSearch } from "../catalog/useQuickSearch";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { modSign } from "../lib/platform";
import type { SecretMeta } from "../lib/types";
import { toggleTheme } from "../theme";
import { useVaultStatus } from "../vault/VaultStatusProvider";
import { ModalDialog } from "../widgets/ModalDialog";

interface Action {
  id: string;
  icon: LucideIcon;
  labelKey: string;
  shortcut?: string;
  run: () => void;
}

export function CommandPalette({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const { lock } = useVaultStatus();
  const search = useQuickSearch({ enabled: open, limit: 8 });
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const { reset } = search;

  useEffect(() => {
    if (!open) return;
    reset();
    setHighlight(0);
    const timer = setTimeout(() => input.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, [open, reset]);

  const actions = useMemo<Action[]>(() => [
    { id: "new", icon: Plus, labelKey: "palette.cmd.new", shortcut: "N", run: () => navigate("/secrets", { state: { newSecret: Date.now() } }) },
    { id: "lock", icon: Lock, labelKey: "palette.cmd.lock", shortcut: "L", run: () => void lock() },
    { id: "status", icon: LayoutDashboard, labelKey: "palette.cmd.status", run: () => navigate("/") },
    { id: "secrets", icon: KeyRound, labelKey: "palette.cmd.secrets", run: () => navigate("/secrets") },
    { id: "activity", icon: Activity, labelKey: "palette.cmd.activity", run: () => navigate("/activity") },
    { id: "health", icon: HeartPulse, labelKey: "palette.cmd.health", run: () => navigate("/health") },
    { id: "quick", icon: Zap, labelKey: "palette.cmd.quick", run: () => void commandClient.quickAccessToggle().catch(() => {}) },
    { id: "approvals", icon: ShieldExclamationPoint, labelKey: "palette.cmd.approvals", run: () => navigate("/approvals") },
    { id: "settings", icon: Settings, labelKey: "palette.cmd.settings", shortcut: ",", run: () => navigate("/settings") },
    { id: "theme", icon: SunMoon, labelKey: "palette.cmd.theme", run: () => toggleTheme() },
  ], [navigate, lock]);

  const q = search.query.trim();
  const words = q.toLowerCase().split(/\s+/).filter((w) => w);
  const visible = q === "" ? actions : actions.filter((a) => {
    const label = t(a.labelKey).toLowerCase();
    return words.every((w) => label.includes(w));
  });
  const secrets: SecretMeta[] = q === "" ? [] : search.results;
  const rowCount = visible.length + secrets.length;
  const hi = rowCount === 0 ? -1 : Math.min(highlight, rowCount - 1);

  const runRow = (i: number) => {
    if (i < 0 || i >= rowCount) return;
    onClose();
    if (i < visible.length) visible[i].run();
    else navigate(`/secrets/${encodeURIComponent(secrets[i - visible.length].name)}`);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      e.stopPropagation();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight(Math.max(0, Math.min(hi + step, rowCount - 1)));
    } else if (e.key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      runRow(hi);
    } else if (e.key === "Escape") {
      e.stopPropagation();
    }
  };

  const activeId = hi < 0 ? undefined : hi < visible.length ? `palette-row-${hi}` : `palette-secret-${hi - visible.length}`;

  return (
    <ModalDialog open={open} onClose={onClose} titleId={titleId}>
      <h2 id={titleId} className="sr-only">{t("palette.label")}</h2>
      <div className="flex items-center gap-2 border-b border-ink-700 px-4 py-3">
        <Search size={16} className="flex-none text-paper-faint" aria-hidden="true" />
        <input
          ref={input}
          className="w-full bg-transparent text-[15px] text-paper outline-none placeholder:text-paper-faint"
          placeholder={t("palette.placeholder")}
          aria-label={t("palette.label")}
          aria-activedescendant={activeId}
          aria-controls={`${titleId}-rows`}
          role="combobox"
          aria-expanded={rowCount > 0}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={search.query}
          onChange={(e) => {
            search.setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      <div id={`${titleId}-rows`} className="max-h-[55vh] overflow-auto p-2 scroll-thin">
        {rowCount === 0 && <p className="px-3 py-6 text-center text-sm text-paper-faint">{t("palette.empty")}</p>}
        {visible.length > 0 && (
          <>
            <div className="section-title px-2 pb-1 pt-1">{t("palette.section.actions")}</div>
            <ul role="listbox" aria-label={t("palette.section.actions")}>
              {visible.map((a, i) => (
                <li
                  key={a.id}
                  id={`palette-row-${i}`}
                  role="option"
                  aria-selected={i === hi}
                  className={`flex items-center gap-3 rounded-lg px-2.5 py-2 text-sm ${i === hi ? "bg-accent/12 text-paper" : "text-paper-dim"}`}
                  onMouseMove={() => i !== hi && setHighlight(i)}
                  onClick={() => runRow(i)}
                >
                  <a.icon size={16} className="flex-none text-accent" aria-hidden="true" />
                  <span className="flex-1">{t(a.labelKey)}</span>
                  {a.shortcut && <span className="kbd">{modSign()}{a.shortcut}</span>}
                </li>
              ))}
            </ul>
          </>
        )}
        {secrets.length > 0 && (
          <>
            <div className="section-title px-2 pb-1 pt-3">{t("palette.section.secrets")}</div>
            <QuickResultList
              results={secrets}
              selected={hi - visible.length}
              onSelect={(i) => setHighlight(visible.length + i)}
              onActivate={(_s, i) => runRow(visible.length + i)}
              compact
              showFieldChips={false}
              idPrefix="palette-secret"
            />
          </>
        )}
      </div>
      <footer className="flex items-center gap-4 border-t border-ink-700 px-4 py-2 text-xs text-paper-faint">
        <span><span className="kbd">↑↓</span> {t("quick.hint.move")}</span>
        <span><span className="kbd">↵</span> {t("palette.hint.run")}</span>
        <span><span className="kbd">esc</span> {t("quick.hint.close")}</span>
      </footer>
    </ModalDialog>
  );
}
