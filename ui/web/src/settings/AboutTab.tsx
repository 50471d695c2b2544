import { CloudDownload, Copy, RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import { store, unstore } from "../lib/storage";
import { copyText } from "../shell/clipboard";
import type { UpdateCheck } from "../lib/types";
import { UPDATE_AVAILABLE_KEY } from "../frame/updates";
import { toast } from "../widgets/toast";
import { SettingsCard } from "./shared";

export const VAULT_FORMAT = 2;
export const FALLBACK_VERSION = "0.6.0";

/** The product's web addresses, fixed when the front end is built. */
export const PRODUCT_LINKS = {
  domain: "orvanta.dev",
  home: "https://orvanta.dev",
  security: "https://orvanta.dev/security",
  changelog: "https://orvanta.dev/changelog",
  download: "https://orvanta.dev/download",
};

export function protocolText(version: number | null | undefined): string {
  return `v${version ? version : 1}`;
}

/** Keeps the update marker in step with a finished check. */
export function rememberUpdate(r: UpdateCheck): void {
  if (!r.checked) return;
  if (r.update_available && r.latest) store(UPDATE_AVAILABLE_KEY, r.latest);
  else unstore(UPDATE_AVAILABLE_KEY);
}

export function AboutTab() {
  const { t } = useI18n();
  const [version, setVersion] = useState<string>("");
  const [protocol, setProtocol] = useState<string | null>(null);
  const [vaultPath, setVaultPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<UpdateCheck | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      let v = FALLBACK_VERSION;
      try {
        const app = await import("../shell/app");
        v = await app.getVersion();
      } catch {
        // The fallback version stands.
      }
      if (live) setVersion(v);
    })();
    commandClient.vaultStatus().then(
      (s) => {
        if (!live) return;
        setProtocol(protocolText(s.protocol_version));
        setVaultPath(s.vault_path || null);
      },
      (e) => live && setError(errorText(e, t)),
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setBusy(true);
    try {
      const r = await commandClient.checkForUpdate();
      setResult(r);
      rememberUpdate(r);
    } catch {
      setResult({ current: version, latest: null, update_available: false, url: null, checked: false });
    } finally {
      setBusy(false);
    }
  };

  const copyDiagnostic = async () => {
    let text: string;
    try {
      text = await commandClient.copyDiagnosticJson();
    } catch {
      text = JSON.stringify({
        ui_version: version,
        protocol_version: protocol,
        vault_format: VAULT_FORMAT,
        vault_path: vaultPath,
        generated_at: new Date().toISOString(),
        note: "diagnostic command not yet wired in this build",
      }, null, 2);
    }
    try {
      await copyText(text);
      toast.success(t("settings.about.diagnostic.copied"));
    } catch (e) {
      setError(errorText(e, t));
    }
  };

  let line = null;
  if (result) {
    if (result.checked && !result.update_available) {
      line = <span className="text-sm text-good">{t("settings.about.update.upToDate", { version: result.current })}</span>;
    } else if (!result.checked) {
      line = <span className="text-sm text-paper-dim">{t("settings.about.update.offline")}</span>;
    } else {
      line = (
        <span className="flex flex-wrap items-center gap-2 text-sm text-warn">
          {t("settings.about.update.available", { version: result.latest ?? "" })}
          <a className="btn btn-link" href={result.url ?? PRODUCT_LINKS.download} target="_blank" rel="noreferrer noopener">
            <CloudDownload size={14} aria-hidden="true" />{t("settings.about.update.download")}
          </a>
        </span>
      );
    }
  }

  const rows: [string, string][] = [
    ["UI", version],
    [t("settings.about.version.protocol"), protocol ?? "—"],
    [t("settings.about.version.vaultFormat"), `v${VAULT_FORMAT}`],
  ];
  if (vaultPath) rows.push([t("settings.about.version.vaultPath"), vaultPath]);

  return (
    <div className="flex flex-col gap-4">
      <SettingsCard title={t("settings.about.version.title")}>
        <p className="text-sm text-paper-dim">{t("settings.about.version.help")}</p>
        <dl className="grid grid-cols-[max-content_1fr] gap-x-6 gap-y-1 text-sm">
          {rows.map(([k, v]) => (
            <div key={k} className="contents">
              <dt className="text-paper-dim">{k}</dt>
              <dd className="font-mono text-xs break-all" data-selectable>{v}</dd>
            </div>
          ))}
        </dl>
      </SettingsCard>
      <SettingsCard title={t("settings.about.update.title")}>
        <p className="text-sm text-paper-dim">{t("settings.about.update.help")}</p>
        <div className="flex flex-wrap items-center gap-3">
          <button type="button" className="btn" disabled={busy} onClick={() => void check()}>
            <RefreshCw size={14} className={busy ? "animate-spin" : ""} aria-hidden="true" />
            {t(busy ? "settings.about.update.checking" : "settings.about.update.cta")}
          </button>
          {line}
        </div>
        {result?.checked && result.update_available && <p className="text-xs text-paper-faint">{t("settings.about.update.restartHint")}</p>}
      </SettingsCard>
      <SettingsCard title={t("settings.about.diagnostic.title")}>
        <p className="text-sm text-paper-dim">
          {t("settings.about.diagnostic.help.pre")}<code className="font-mono">zelk doctor --json</code>{t("settings.about.diagnostic.help.post")}
        </p>
        <div>
          <button type="button" className="btn" onClick={() => void copyDiagnostic()}>
            <Copy size={14} aria-hidden="true" />{t("settings.about.diagnostic.cta")}
          </button>
        </div>
        {error && <p className="text-xs text-bad">{error}</p>}
      </SettingsCard>
      <SettingsCard title={t("settings.about.project.title")}>
        <div className="flex flex-wrap gap-4 text-sm">
          <a className="text-accent hover:underline" href={PRODUCT_LINKS.home} target="_blank" rel="noreferrer noopener">{PRODUCT_LINKS.domain}</a>
          <a className="text-accent hover:underline" href={PRODUCT_LINKS.security} target="_blank" rel="noreferrer noopener">{t("settings.about.links.security")}</a>
          <a className="text-accent hover:underline" href={PRODUCT_LINKS.changelog} target="_blank" rel="noreferrer noopener">{t("settings.about.links.changelog")}</a>
        </div>
      </SettingsCard>
    </div>
  );
}
