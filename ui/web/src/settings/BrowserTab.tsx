import { Circle, CircleCheck, ExternalLink, FolderOpen, Globe, Plug, RefreshCw, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useI18n, usePlural } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";

export interface BrowserState {
  id: string;
  label: string;
  found: boolean;
  app_installed: boolean;
  manifest_installed: boolean;
  manifest_ok: boolean;
  manifest_path: string | null;
  host_path: string | null;
}

export interface BrowserSetupStatus {
  supported: boolean;
  host_path: string | null;
  host_present: boolean;
  extension_dir: string | null;
  extension_present: boolean;
  extension_id: string;
  browsers: BrowserState[];
}

/** What the tab derives from a status. */
export function browserSummary(status: BrowserSetupStatus) {
  const found = status.browsers.filter((b) => b.found);
  const stale = found.some((b) => b.manifest_installed && !b.manifest_ok);
  const allConnected = found.length > 0 && found.every((b) => b.manifest_ok);
  const openable = status.browsers
    .map((b, i) => ({ b, i }))
    .filter(({ b }) => b.app_installed)
    .sort((x, y) => Number(y.b.manifest_ok) - Number(x.b.manifest_ok) || x.i - y.i)
    .map(({ b }) => b);
  return { found, stale, allConnected, openable };
}

function BrowserRow({ browser }: { browser: BrowserState }) {
  const { t } = useI18n();
  let icon = <Circle size={16} className="text-paper-faint" aria-hidden="true" />;
  let state = t("browser.state.notFound");
  if (browser.found && browser.manifest_ok) {
    icon = <CircleCheck size={16} className="text-good" aria-hidden="true" />;
    state = t("browser.state.connected");
  } else if (browser.found && browser.manifest_installed) {
    icon = <TriangleAlert size={16} className="text-warn" aria-hidden="true" />;
    state = t("browser.state.stale");
  } else if (browser.found) {
    state = t("browser.state.notConnected");
  }
  return (
    <li className={`flex items-center gap-3 rounded-lg bg-ink-900 px-3 py-2 text-sm ${browser.found ? "" : "opacity-60"}`} data-testid={`browser-${browser.id}`}>
      <Globe size={16} className="text-paper-dim" aria-hidden="true" />
      <span className="flex-1">{browser.label}</span>
      <span className="flex items-center gap-1.5 text-xs">{icon}{state}</span>
    </li>
  );
}

function SetupStep({ n, title, body }: { n: number; title: string; body: string }) {
  return (
    <li className="flex gap-3">
      <span className="flex h-6 w-6 flex-none items-center justify-center rounded-full bg-ink-700 text-xs font-semibold">{n}</span>
      <div>
        <div className="text-sm font-semibold">{title}</div>
        <div className="text-sm text-paper-dim">{body}</div>
      </div>
    </li>
  );
}

export function BrowserTab() {
  const { t } = useI18n();
  const plural = usePlural();
  const [status, setStatus] = useState<BrowserSetupStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);

  const load = useCallback(async () => {
    try {
      setStatus((await commandClient.browserSetupStatus()) as unknown as BrowserSetupStatus);
      setFailure(null);
    } catch (e) {
      setFailure(e);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const install = async () => {
    setInstalling(true);
    try {
      const results = await commandClient.browserSetupInstall();
      let count = 0;
      for (const r of results) {
        if (r.result === "written" || r.result === "unchanged") count++;
        else if (r.result === "failed") toast.error(`${String(r.id)}: ${String(r.error)}`);
      }
      if (count > 0) toast.success(plural("browser.toast.installed", count));
      else toast.error(t("browser.toast.nothing"));
      await load();
    } catch (e) {
      toast.error(errorText(e, t));
    } finally {
      setInstalling(false);
    }
  };
  const attempt = async (run: () => Promise<unknown>) => {
    try {
      await run();
    } catch (e) {
      toast.error(errorText(e, t));
    }
  };

  if (!status) {
    if (failure === null) return <SkeletonRows rows={5} />;
    return (
      <div className="flex flex-col items-start gap-3">
        <p className="text-sm text-bad" role="alert">{t("browser.error.load", { detail: errorText(failure, t) })}</p>
        <button type="button" className="btn" onClick={() => void load()}>
          <RefreshCw size={14} aria-hidden="true" />{t("common.retry")}
        </button>
      </div>
    );
  }
  const { found, stale, allConnected, openable } = browserSummary(status);

  return (
    <div className="flex flex-col gap-4">
      <header className="flex items-start gap-4">
        <div className="flex-1">
          <h2 className="text-lg font-semibold">{t("browser.title")}</h2>
          <p className="text-sm text-paper-dim">{t("browser.subtitle")}</p>
        </div>
        <button type="button" className="btn" disabled={installing} onClick={() => void load()}>
          <RefreshCw size={14} aria-hidden="true" />{t("browser.recheck")}
        </button>
      </header>
      {!status.supported ? (
        <div className="card p-5 text-sm">{t("browser.unsupported")}</div>
      ) : (
        <>
          <section className="card flex flex-col gap-3 p-5">
            <div className="flex items-start gap-4">
              <div className="flex-1">
                <h3 className="text-sm font-semibold">{t("browser.section.connection")}</h3>
                <p className="text-sm text-paper-dim">{t("browser.connection.body")}</p>
              </div>
              <button
                type="button"
                className={`btn flex-none ${allConnected ? "btn-ghost" : "btn-primary"}`}
                disabled={installing || !status.host_present || found.length === 0}
                onClick={() => void install()}
              >
                {installing ? <RefreshCw size={14} className="animate-spin" aria-hidden="true" /> : <Plug size={14} aria-hidden="true" />}
                {t(installing ? "browser.connection.installing"
                  : allConnected || stale ? "browser.connection.reinstall" : "browser.connection.install")}
              </button>
            </div>
            {!status.host_present && <p className="text-sm text-warn">{t("browser.hostMissing")}</p>}
            {found.length === 0 && <p className="text-sm text-paper-dim">{t("browser.connection.none")}</p>}
            <ul className="flex flex-col gap-1.5">
              {status.browsers.map((b) => <BrowserRow key={b.id} browser={b} />)}
            </ul>
          </section>
          <section className="card flex flex-col gap-3 p-5">
            <h3 className="text-sm font-semibold">{t("browser.section.extension")}</h3>
            {!status.extension_present && <p className="text-sm text-warn">{t("browser.extension.missing")}</p>}
            <ol className="flex flex-col gap-3">
              <SetupStep n={1} title={t("browser.step1.title")} body={t("browser.step1.body")} />
              <SetupStep n={2} title={t("browser.step2.title")} body={t("browser.step2.body")} />
              <SetupStep n={3} title={t("browser.step3.title")} body={t("browser.step3.body")} />
            </ol>
            <div className="flex flex-wrap gap-2">
              {openable.map((b) => (
                <button key={b.id} type="button" className="btn" onClick={() => void attempt(() => commandClient.browserOpenExtensionsPage(b.id))}>
                  <ExternalLink size={14} aria-hidden="true" />{t("browser.openPage", { browser: b.label })}
                </button>
              ))}
              <button type="button" className="btn" disabled={!status.extension_present} onClick={() => void attempt(() => commandClient.browserRevealExtensionFolder())}>
                <FolderOpen size={14} aria-hidden="true" />{t("browser.revealFolder")}
              </button>
            </div>
            {status.extension_dir && <p className="font-mono text-xs break-all text-paper-faint" data-selectable>{status.extension_dir}</p>}
            <p className="text-xs text-paper-dim">{t("browser.idNote", { id: status.extension_id })}</p>
          </section>
        </>
      )}
    </div>
  );
}
