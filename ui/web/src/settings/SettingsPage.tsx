import { FingerprintPattern, Globe, Info, KeyRound, Link2, Palette, Plug, Stethoscope, Trash2, Users } from "lucide-react";
import { useCallback, useEffect, useState, type ComponentType } from "react";
import { useLocation } from "react-router-dom";
import { useI18n } from "../i18n";
import { useVaultStatus } from "../vault/VaultStatusProvider";
import { AboutTab } from "./AboutTab";
import { AgentsTab } from "./AgentsTab";
import { AppearanceTab } from "./AppearanceTab";
import { BackupTab } from "./BackupTab";
import { BrowserTab } from "./BrowserTab";
import { ContactsTab } from "./ContactsTab";
import { DevicesTab } from "./DevicesTab";
import { SystemHealthTab } from "./HealthTab";
import { SecurityTab } from "./SecurityTab";
import { TrashTab } from "./TrashTab";

export const SETTINGS_TABS = [
  { id: "security", icon: FingerprintPattern },
  { id: "health", icon: Stethoscope },
  { id: "agents", icon: Plug },
  { id: "browser", icon: Globe },
  { id: "contacts", icon: Users },
  { id: "trash", icon: Trash2 },
  { id: "backup", icon: KeyRound },
  { id: "devices", icon: Link2 },
  { id: "appearance", icon: Palette },
  { id: "about", icon: Info },
] as const satisfies readonly { id: string; icon: ComponentType<{ size?: number }> }[];

export type SettingsTabId = (typeof SETTINGS_TABS)[number]["id"];

/** The tab a location hash names, or null. */
export function tabFromHash(hash: string): SettingsTabId | null {
  const id = hash.startsWith("#") ? hash.slice(1) : hash;
  return SETTINGS_TABS.find((tab) => tab.id === id)?.id ?? null;
}

function SettingsTabButton({ id, icon: Icon, selected, onSelect }: {
  id: SettingsTabId;
  icon: ComponentType<{ size?: number; "aria-hidden"?: "true" }>;
  selected: boolean;
  onSelect: () => void;
}) {
  const { t } = useI18n();
  return (
    <button
      type="button"
      role="tab"
      id={`settings-tab-${id}`}
      aria-selected={selected}
      aria-controls="settings-panel"
      tabIndex={selected ? 0 : -1}
      onClick={onSelect}
      className={`-mb-px flex items-center gap-1 whitespace-nowrap border-b-2 px-1.5 py-2 text-sm ${
        selected ? "border-accent text-paper" : "border-transparent text-paper-dim hover:text-paper"}`}
    >
      <Icon size={14} aria-hidden="true" />
      {t(`settings.tab.${id}`)}
    </button>
  );
}

export function SettingsPage() {
  const { t } = useI18n();
  const { hash } = useLocation();
  const [tab, setTab] = useState<SettingsTabId>(() => tabFromHash(hash) ?? "security");
  // The tabs follow the window's shared vault status, so a lock or an unlock
  // made anywhere (the lock overlay, a rotation) shows at once.
  const { status, refresh } = useVaultStatus();
  const unlocked = status === null ? null : status.unlocked === true;
  const readStatus = useCallback(() => void refresh(), [refresh]);

  useEffect(() => {
    const named = tabFromHash(hash);
    if (named) setTab(named);
  }, [hash]);

  const onKey = (e: React.KeyboardEvent) => {
    const i = SETTINGS_TABS.findIndex((x) => x.id === tab);
    let next = -1;
    if (e.key === "ArrowRight") next = (i + 1) % SETTINGS_TABS.length;
    else if (e.key === "ArrowLeft") next = (i - 1 + SETTINGS_TABS.length) % SETTINGS_TABS.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = SETTINGS_TABS.length - 1;
    if (next < 0) return;
    e.preventDefault();
    const id = SETTINGS_TABS[next].id;
    setTab(id);
    document.getElementById(`settings-tab-${id}`)?.focus();
  };

  return (
    <div className="flex flex-col gap-5">
      <header>
        <h1 className="text-2xl font-semibold tracking-tight">{t("settings.title")}</h1>
        <p className="mt-1 text-paper-dim">{t("settings.subtitle")}</p>
      </header>
      <nav role="tablist" aria-label={t("settings.tabsAria")} className="flex flex-wrap border-b border-ink-700" onKeyDown={onKey}>
        {SETTINGS_TABS.map((x) => (
          <SettingsTabButton key={x.id} id={x.id} icon={x.icon} selected={x.id === tab} onSelect={() => setTab(x.id)} />
        ))}
      </nav>
      <div role="tabpanel" id="settings-panel" aria-labelledby={`settings-tab-${tab}`} className="max-w-4xl">
        {tab === "security" && <SecurityTab onDone={readStatus} />}
        {tab === "health" && <SystemHealthTab />}
        {tab === "agents" && <AgentsTab />}
        {tab === "browser" && <BrowserTab />}
        {tab === "contacts" && <ContactsTab />}
        {tab === "trash" && <TrashTab />}
        {tab === "backup" && <BackupTab unlocked={unlocked} onDone={readStatus} />}
        {tab === "devices" && <DevicesTab />}
        {tab === "appearance" && <AppearanceTab />}
        {tab === "about" && <AboutTab />}
      </div>
    </div>
  );
}
