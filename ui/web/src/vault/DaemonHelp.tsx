import { TriangleExclamationPoint } from "lucide-react";
import { useI18n } from "../i18n";
import { useVaultStatus } from "./VaultStatusProvider";

/** Shown when the daemon cannot be reached, does not answer, or answers with an older protocol. */
export function DaemonHelp() {
  const { t } = useI18n();
  const { status, daemonAnswering } = useVaultStatus();
  const outdated = daemonAnswering && status?.outdated_daemon === true;
  const heading = !daemonAnswering ? "status.daemon.notAnswering" : outdated ? "status.daemon.outdated" : "status.daemon.notRunning";
  return (
    <section className="card w-full max-w-lg p-6" aria-labelledby="daemon-help-title">
      <h2 id="daemon-help-title" className="flex items-center gap-2 text-base font-semibold text-warn">
        <TriangleExclamationPoint size={18} aria-hidden="true" />
        {t(heading)}
      </h2>
      {!daemonAnswering ? (
        <>
          <p className="mt-3 text-paper-dim">{t("status.daemon.notAnsweringHelp")}</p>
          <pre className="code-block mt-3">zelk daemon restart</pre>
        </>
      ) : outdated ? (
        <>
          <p className="mt-3 text-paper-dim">{t("status.daemon.outdatedHelp")}</p>
          <pre className="code-block mt-3">{["sudo apt-get install --only-upgrade orvanta-desktop", t("status.daemon.outdatedOrInstaller"), "zelk daemon restart"].join("\n")}</pre>
        </>
      ) : (
        <>
          <p className="mt-3 text-paper-dim">
            {t("status.daemon.helpBeforeCode")} <code className="text-paper">zelkd</code>
            {t("status.daemon.helpAfterCode")}
          </p>
          <pre className="code-block mt-3">{["zelk install", t("status.daemon.orInstalled"), "zelkd"].join("\n")}</pre>
        </>
      )}
      <p className="mt-3 text-sm text-paper-faint">{t("status.daemon.autoDetect")}</p>
    </section>
  );
}
