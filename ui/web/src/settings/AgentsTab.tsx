import { Circle, CircleCheck, Plug, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import { Spinner } from "./shared";

interface AgentRow {
  id: string;
  label: string;
  wired: boolean;
}

export function AgentsTab() {
  const { t } = useI18n();
  const [rows, setRows] = useState<AgentRow[] | null>(null);
  const [running, setRunning] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setRows(await commandClient.agentStatus());
    } catch (e) {
      toast.error(errorText(e, t));
      setRows([]);
    }
  }, [t]);
  useEffect(() => {
    void load();
  }, [load]);

  const connect = async (id: string, label: string, run: () => Promise<unknown>) => {
    setRunning(id);
    try {
      await run();
      toast.success(t("agents.toast.connected", { name: label }));
      await load();
    } catch (e) {
      toast.error(errorText(e, t));
    } finally {
      setRunning(null);
    }
  };

  const row = (id: string, label: string, wired: boolean, hint: string | null, run: () => Promise<unknown>, actionKey: string) => (
    <li key={id} className="card flex items-center gap-3 p-4" data-testid={`agent-${id}`}>
      {wired ? <CircleCheck size={18} className="text-good" aria-label={label} /> : <Circle size={18} className="text-paper-faint" aria-hidden="true" />}
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{label}</div>
        {hint && <div className="text-xs text-paper-dim">{hint}</div>}
      </div>
      <button type="button" className={`btn ${wired ? "btn-ghost" : ""}`} disabled={running !== null} onClick={() => void connect(id, label, run)}>
        {running === id ? <Spinner /> : <Plug size={14} aria-hidden="true" />}
        {t(actionKey)}
      </button>
    </li>
  );

  return (
    <div className="flex flex-col gap-3">
      <header className="flex items-start gap-4">
        <div className="flex-1">
          <h2 className="text-lg font-semibold">{t("agents.title")}</h2>
          <p className="text-sm text-paper-dim">{t("agents.subtitle")}</p>
        </div>
        <button type="button" className="btn" disabled={running !== null} onClick={() => void load()}>
          <RefreshCw size={14} aria-hidden="true" />{t("agents.recheck")}
        </button>
      </header>
      {rows === null ? (
        <SkeletonRows rows={5} />
      ) : (
        <ul className="flex flex-col gap-2">
          {row("claude", "Claude Code", false, t("agents.claudeHint"), () => commandClient.wireClaude(), "agents.action.connect")}
          {rows.map((r) => row(r.id, r.label, r.wired === true, null, () => commandClient.wireAgent(r.id),
            r.wired ? "agents.action.rewire" : "agents.action.connect"))}
        </ul>
      )}
      <p className="text-xs text-paper-faint">{t("agents.footnote")}</p>
    </div>
  );
}
