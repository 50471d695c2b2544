import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { LanguagePref } from "../i18n/messages";
import { commandClient } from "../lib/commandClient";
import { modSign } from "../lib/platform";
import { getThemePref, setThemePref, type ThemePref } from "../theme";
import { Segmented, SettingsCard } from "./shared";

/** A chord such as CmdOrCtrl+Shift+Space, written the platform's way. */
export function formatChord(chord: string, platform: string): string {
  const parts = chord.split("+");
  if (platform.toLowerCase().includes("mac")) {
    const mac: Record<string, string> = { CmdOrCtrl: "⌘", Shift: "⇧", Alt: "⌥" };
    return parts.map((p) => mac[p] ?? p).join("");
  }
  const other: Record<string, string> = { CmdOrCtrl: "Ctrl+", Shift: "Shift+", Alt: "Alt+" };
  return parts.map((p) => other[p] ?? p).join("").replace(/\+$/, "");
}

function platformName(): string {
  if (typeof navigator === "undefined") return "";
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return nav.userAgentData?.platform || navigator.platform || "";
}

export function AppearanceTab() {
  const { t, pref, setPref } = useI18n();
  const [theme, setTheme] = useState<ThemePref>(getThemePref());
  const [chord, setChord] = useState<string | null | undefined>(undefined);

  useEffect(() => {
    let live = true;
    commandClient.quickAccessShortcutStatus().then(
      (c) => live && setChord(c ?? null),
      () => live && setChord(null),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex flex-col gap-4">
      <SettingsCard title={t("appearance.theme.title")}>
        <p className="text-sm text-paper-dim">{t("appearance.theme.help")}</p>
        <div>
          <Segmented<ThemePref>
            label={t("appearance.theme.title")}
            value={theme}
            options={[
              { value: "system", label: t("appearance.option.system") },
              { value: "light", label: t("appearance.option.light") },
              { value: "dark", label: t("appearance.option.dark") },
            ]}
            onChange={(v) => {
              setTheme(v);
              setThemePref(v);
            }}
          />
        </div>
      </SettingsCard>
      <SettingsCard title={t("appearance.language.title")}>
        <p className="text-sm text-paper-dim">{t("appearance.language.help")}</p>
        <div>
          <Segmented<LanguagePref>
            label={t("appearance.language.title")}
            value={pref}
            options={[
              { value: "system", label: t("appearance.option.system") },
              { value: "en", label: "English" },
              { value: "es", label: "Español" },
            ]}
            onChange={setPref}
          />
        </div>
      </SettingsCard>
      <SettingsCard title={t("appearance.quick.title")}>
        <p className="text-sm text-paper-dim">{t("appearance.quick.help")}</p>
        {chord !== undefined && (
          <p className="text-sm">
            {chord ? t("appearance.quick.active", { chord: formatChord(chord, platformName()) }) : t("appearance.quick.none", { mod: modSign() })}
          </p>
        )}
        <div>
          <button type="button" className="btn" onClick={() => void commandClient.quickAccessToggle().catch(() => undefined)}>
            {t("appearance.quick.open")}
          </button>
        </div>
      </SettingsCard>
    </div>
  );
}
