import { CircleCheck, CircleX, Play, RefreshCw, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import { Spinner } from "./shared";

export interface DoctorRow {
  name: string;
  status: string;
  detail: string | null;
  remediation: string | null;
}

interface Repair {
  id: "service" | "restart" | "wire";
  labelKey: string;
  toastKey: string;
  run: () => Promise<unknown>;
}

const SERVICE: Repair = { id: "service", labelKey: "health.action.startService", toastKey: "health.toast.serviceStarted", run: () => commandClient.startService() };
const RESTART: Repair = { id: "restart", labelKey: "health.action.restartDaemon", toastKey: "health.toast.daemonRestarted", run: () => commandClient.restartDaemon() };
const WIRE: Repair = { id: "wire", labelKey: "health.action.wireClaude", toastKey: "health.toast.claudeWired", run: () => commandClient.wireClaude() };

export const REPAIR_ACTIONS: Record<string, Repair> = {
  launchd: SERVICE,
  "daemon.socket": RESTART,
  "daemon.status": RESTART,
  "claude.hooks": WIRE,
  "claude.mcp": WIRE,
  "hooks.protocol": WIRE,
};

export function repairFor(row: DoctorRow): Repair | null {
  if (row.status === "pass") return null;
  return Object.prototype.hasOwnProperty.call(REPAIR_ACTIONS, row.name) ? REPAIR_ACTIONS[row.name] : null;
}

/** The doctor's rows, whether the command hands over the list or a report around it. */
function rowsOf(v: unknown): DoctorRow[] {
  if (Array.isArray(v)) return v as DoctorRow[];
  const checks = (v as { checks?: unknown } | null)?.checks;
  return Array.isArray(checks) ? (checks as DoctorRow[]) : [];
}

export function SystemHealthTab() {
  const { t } = useI18n();
  const [rows, setRows] = useState<DoctorRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setRows(rowsOf(await commandClient.runDoctor()));
      setError(null);
    } catch (e) {
      setError(errorText(e, t));
      setRows([]);
    }
  }, [t]);
  useEffect(() => {
    void load();
  }, [load]);

  const repair = async (r: Repair) => {
    setRunning(r.id);
    try {
      await r.run();
      toast.success(t(r.toastKey));
      await load();
    } catch (e) {
      toast.error(errorText(e, t));
    } finally {
      setRunning(null);
    }
  };

  const spinning = rows === null || running !== null;
  const header = (
    <header className="flex items-start gap-4">
      <div className="flex-1">
        <h2 className="text-lg font-semibold">{t("health.title")}</h2>
        <p className="text-sm text-paper-dim">{t("health.subtitle")}</p>
      </div>
      <button type="button" className="btn" disabled={spinning} onClick={() => void load()}>
        <RefreshCw size={14} className={spinning ? "animate-spin" : ""} aria-hidden="true" />
        {t("health.recheck")}
      </button>
    </header>
  );
  if (rows === null) {
    return <div className="flex flex-col gap-4">{header}<SkeletonRows rows={5} /></div>;
  }
  const allGood = error === null && rows.length > 0 && rows.every((r) => r.status === "pass");
  return (
    <div className="flex flex-col gap-3">
      {header}
      {error && <div className="card border-bad/50 p-4 text-sm text-bad" role="alert">{error}</div>}
      {allGood && (
        <div className="card flex items-center gap-2 p-4 text-sm text-good">
          <CircleCheck size={16} aria-hidden="true" />{t("health.allGood")}
        </div>
      )}
      {rows.map((row, i) => {
        const fix = repairFor(row);
        const Icon = row.status === "pass" ? CircleCheck : row.status === "warn" ? TriangleAlert : CircleX;
        const colour = row.status === "pass" ? "text-good" : row.status === "warn" ? "text-warn" : "text-bad";
        return (
          <div key={`${row.name}-${i}`} className="card flex items-start gap-3 p-4" data-testid="doctor-row">
            <Icon size={18} className={`mt-0.5 flex-none ${colour}`} aria-label={row.status} />
            <div className="min-w-0 flex-1">
              <div className="font-mono text-sm">{row.name}</div>
              {row.detail && <div className="text-xs text-paper-dim">{row.detail}</div>}
              {row.status !== "pass" && row.remediation && !fix && <div className="text-xs text-paper-faint">{row.remediation}</div>}
            </div>
            {fix && (
              <button type="button" className="btn flex-none" disabled={running !== null} onClick={() => void repair(fix)}>
                {running === fix.id ? <Spinner /> : <Play size={14} aria-hidden="true" />}
                {t(fix.labelKey)}
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
