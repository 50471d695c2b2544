// The vault health screen: one score for the whole vault, the completeness
// findings with their repairs, breached, weak and reused passwords, rotation,
// expiry and the metadata lists. Everything comes from metadata; no value is
// revealed here.
import { RefreshCw } from "lucide-react";
import { type BreachSnapshot, toBreachSnapshot } from "../breach/useBreachCount";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { useI18n, usePlural } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { keepSame } from "../lib/sameJson";
import { errorText, isCommandError } from "../lib/errors";
import type { SecretMeta } from "../lib/types";
import { usePolling } from "../vault/usePolling";
import { ConfirmDialog } from "../widgets/ConfirmDialog";
import { formatRelative } from "../widgets/dates";
import { SkeletonRows } from "../widgets/SkeletonRows";
import { toast } from "../widgets/toast";
import {
  detectorOrder, healthCounts, healthLastVisit, healthModel, healthScore, visitDiff,
  type HealthFinding, type HealthSnapshot, type StrengthReport,
} from "./model";
import {
  AllClear, BreachSection, FindingGroup, HealthSection, LimitedList, RepairConfirmBody, RowLine, ScoreCard, SecretRows,
  findingKey, secretPath, type SecretRow,
} from "./parts";
import { sameFinding } from "./sameFinding";

const POLL_MS = 30_000;
const ROTATION_DAYS = 14;
const EXPIRY_DAYS = 30;

interface Loaded {
  secrets: SecretMeta[];
  findings: HealthFinding[];
  rotation: SecretMeta[];
  /** Names in any stored space, or null without stored spaces. */
  members: string[] | null;
  checked: number;
  strength: StrengthReport | null;
  breachEnabled: boolean;
}

/** The shell's last breach result, or none when it could not be read. */
const readSnapshot = (v: unknown): BreachSnapshot | null => (v ? toBreachSnapshot(v) : null);

/** The detectors in display order, then any tag this version does not know. */
function groupOrder(groups: ReadonlyMap<string, unknown>): string[] {
  const known: readonly string[] = detectorOrder;
  return [...known, ...[...groups.keys()].filter((d) => !known.includes(d))];
}

const staleError = () => ({ code: "stale_finding", kind: "local", message: "the vault changed since the scan" });

export function VaultHealthPage() {
  const { t, locale } = useI18n();
  const plural = usePlural();
  const navigate = useNavigate();
  const location = useLocation();

  const [data, setData] = useState<Loaded | null>(null);
  const [breach, setBreach] = useState<BreachSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [pending, setPending] = useState<HealthFinding | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [failed, setFailed] = useState(0);
  // The last visit as it was when the page opened: the base of the whole visit.
  const [lastVisit] = useState<HealthSnapshot | null>(() => healthLastVisit.read());

  // The refresh button's spinning icon shows for the loads a person asks for
  // (and the first one); a poll that finds the vault as shown renders nothing.
  const load = useCallback(async (shown = true) => {
    if (shown) setRefreshing(true);
    try {
      const [secrets, scan, rotation, spaces, strength, config, snapshot] = await Promise.all([
        commandClient.listSecrets(null),
        commandClient.secretHealthScan(),
        commandClient.rotationDue(ROTATION_DAYS),
        commandClient.spaceList().catch(() => []),
        commandClient.secretStrengthReport().catch(() => null),
        commandClient.getUserConfig().catch(() => null),
        commandClient.breachLast().catch(() => null),
      ]);
      const members = (Array.isArray(spaces) ? spaces : []).flatMap((s) => (Array.isArray(s?.members) ? s.members : []));
      setBreach(keepSame(readSnapshot(snapshot)));
      setData(keepSame<Loaded | null>({
        secrets,
        findings: scan.findings as HealthFinding[],
        rotation,
        members: Array.isArray(spaces) && spaces.length > 0 ? members : null,
        checked: scan.checked,
        strength: strength ? (strength as unknown as StrengthReport) : null,
        breachEnabled: config?.breach_check_enabled === true,
      }));
      setError(null);
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      if (shown) setRefreshing(false);
    }
  }, [t]);

  // Also at once whenever the vault becomes unlocked (usePolling): a load
  // made while it was locked shows the locked error.
  const loaded = useRef(false);
  usePolling(() => {
    const first = !loaded.current;
    loaded.current = true;
    return load(first);
  }, POLL_MS);

  const model = useMemo(() => {
    if (!data) return null;
    return healthModel({
      secrets: data.secrets,
      findings: data.findings,
      rotation: data.rotation,
      spaceMembership: data.members === null ? null : new Set(data.members),
      strength: data.strength,
      breached: data.breachEnabled && breach ? breach.pwned : null,
    });
  }, [data, breach]);

  const counts = useMemo(() => (model ? healthCounts(model) : null), [model]);
  const score = model && counts ? healthScore(counts, model.total) : null;
  const countsKey = counts ? JSON.stringify(counts) : "";

  useEffect(() => {
    if (counts === null || score === null) return;
    healthLastVisit.write({ at: Date.now(), score, counts });
    // Written when the score or a count changes, not on every reload.
  }, [countsKey, score]);

  // A section named by the location's hash comes into view once, when ready.
  const scrolledTo = useRef<string | null>(null);
  useEffect(() => {
    const hash = location.hash.replace(/^#/, "");
    if (!model || !hash || scrolledTo.current === hash) return;
    scrolledTo.current = hash;
    document.getElementById(`health-${hash}`)?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [model, location.hash]);

  const onFix = (f: HealthFinding) => {
    if (f.fix.fix === "collect_field") {
      navigate(secretPath(f.secret, f.fix.field));
      return;
    }
    setPending(f);
  };

  // A repair that goes straight to a secret command is first checked against
  // a fresh scan, as the apply command checks its own: a stale finding must
  // not change a secret other than the one the person saw.
  const ensureCurrent = async (f: HealthFinding) => {
    const fresh = await commandClient.secretHealthScan();
    if (!(fresh.findings as HealthFinding[]).some((g) => sameFinding(g, f))) throw staleError();
  };

  const apply = async () => {
    const f = pending;
    if (!f) return;
    setPending(null);
    setBusyKey(findingKey(f));
    try {
      const fix = f.fix;
      if (fix.fix === "retype") {
        await ensureCurrent(f);
        await commandClient.secretRetype(f.secret, fix.to);
      } else if (fix.fix === "merge_into") {
        await ensureCurrent(f);
        await commandClient.secretMergeField({
          source: f.secret, sourceField: null, target: fix.target, field: fix.field, kind: fix.field_kind, label: null, consume: false,
        });
      } else {
        await commandClient.secretHealthApply(f);
      }
      toast.success(t("vaultHealth.toast.applied", { name: f.secret }));
    } catch (e) {
      toast.error(isCommandError(e) && e.code === "stale_finding" ? t("vaultHealth.toast.stale") : errorText(e, t));
    } finally {
      setBusyKey(null);
      await load();
    }
  };

  const runBreachCheck = async () => {
    setRunning(true);
    try {
      const r = await commandClient.breachCheck(null);
      setFailed(typeof r.failed === "number" ? r.failed : 0);
      const snapshot = await commandClient.breachLast().catch(() => null);
      if (snapshot) setBreach(readSnapshot(snapshot));
      toast.success(plural("breach.toast.done", r.results.length));
    } catch (e) {
      toast.error(isCommandError(e) && e.code === "breach_check_disabled" ? t("breach.toast.disabled") : errorText(e, t));
    } finally {
      setRunning(false);
    }
  };

  const header = (
    <header className="flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <h1 className="text-2xl font-semibold tracking-tight">{t("vaultHealth.title")}</h1>
        <p className="mt-1 text-paper-dim">{t("vaultHealth.subtitle")}</p>
      </div>
      <button type="button" className="btn flex-none" onClick={() => void load()} disabled={refreshing}>
        <RefreshCw size={15} className={refreshing ? "animate-spin" : undefined} aria-hidden="true" />
        {t("common.refresh")}
      </button>
    </header>
  );

  if (!model || !data || !counts || score === null) {
    return (
      <div className="flex flex-col gap-6">
        {header}
        {error ? (
          <p className="card p-5 text-sm text-bad" role="alert">{`${t("vaultHealth.loadError")}: ${error}`}</p>
        ) : (
          <SkeletonRows rows={6} />
        )}
      </div>
    );
  }

  let visitLine = t("vaultHealth.visit.first");
  if (lastVisit) {
    const diff = visitDiff(lastVisit, { at: Date.now(), score, counts });
    const when = formatRelative(new Date(lastVisit.at).toISOString(), locale);
    visitLine = diff.scoreDelta === 0 && diff.resolved === 0 && diff.added === 0
      ? t("vaultHealth.visit.same", { when })
      : t("vaultHealth.visit.diff", {
          when,
          score: t(diff.scoreDelta > 0 ? "vaultHealth.visit.scoreUp" : diff.scoreDelta < 0 ? "vaultHealth.visit.scoreDown" : "vaultHealth.visit.scoreSame",
            { delta: Math.abs(diff.scoreDelta), score }),
          resolved: plural("vaultHealth.visit.resolved", diff.resolved),
          added: plural("vaultHealth.visit.added", diff.added),
        });
  }

  const review = (s: SecretMeta, label = t("vaultHealth.action.review"), to = secretPath(s.name)): SecretRow => ({
    key: s.name, name: s.name, action: { label, to },
  });
  const rotationRow = (s: SecretMeta): SecretRow => {
    const d = s.rotation?.days_remaining ?? 0;
    const note = d < 0 ? t("vaultHealth.rotation.overdueBy", { days: -d }) : d === 0 ? t("vaultHealth.rotation.today") : t("vaultHealth.rotation.dueIn", { days: d });
    return { ...review(s, t("vaultHealth.rotation.rotate")), note };
  };
  const strengthRow = (withNote: boolean) => (e: { name: string; field: string | null; entropy_bits: number; length: number }): SecretRow => ({
    key: `${e.name}\u0000${e.field ?? ""}`,
    name: e.name,
    label: e.field ? t("vaultHealth.strength.fieldOf", { field: e.field }) : undefined,
    note: withNote ? t("vaultHealth.strength.meta", { bits: e.entropy_bits, length: e.length }) : undefined,
    action: { label: t("vaultHealth.strength.change"), to: secretPath(e.name) },
  });

  const findingCount = data.findings.length;
  const rotationCount = model.overdue.length + model.dueSoon.length;
  const anyExpired = model.expiring.some((e) => e.days < 0);
  const strengthMissing = <p className="text-sm text-paper-dim">{t("vaultHealth.strength.unavailable")}</p>;

  return (
    <div className="flex flex-col gap-6">
      {header}
      {error && <p className="card p-4 text-sm text-bad" role="alert">{`${t("vaultHealth.loadError")}: ${error}`}</p>}
      <ScoreCard score={score} checked={data.checked} visitLine={visitLine} />

      <HealthSection id="findings" title={t("vaultHealth.section.findings.title")} body={t("vaultHealth.section.findings.body")} count={findingCount} tone="warn">
        {findingCount === 0 ? <AllClear /> : groupOrder(model.findingsByDetector).map((d) => {
          const list = model.findingsByDetector.get(d) ?? [];
          return list.length > 0 ? <FindingGroup key={d} detector={d} findings={list} busyKey={busyKey} onFix={onFix} /> : null;
        })}
      </HealthSection>

      <BreachSection
        enabled={data.breachEnabled}
        checkedAt={breach?.checkedAt ?? null}
        breached={model.breached}
        running={running}
        failed={failed}
        onRun={() => void runBreachCheck()}
      />

      <HealthSection id="rotation" title={t("vaultHealth.section.rotation.title")} body={t("vaultHealth.section.rotation.body", { days: ROTATION_DAYS })} count={rotationCount} tone={model.overdue.length > 0 ? "bad" : "warn"}>
        {rotationCount === 0 ? <AllClear /> : (
          <div className="flex flex-col gap-3">
            {model.overdue.length > 0 && (
              <div>
                <h3 className="section-title">{t("vaultHealth.rotation.overdue")}</h3>
                <SecretRows rows={model.overdue.map(rotationRow)} />
              </div>
            )}
            {model.dueSoon.length > 0 && (
              <div>
                <h3 className="section-title">{t("vaultHealth.rotation.dueSoon")}</h3>
                <SecretRows rows={model.dueSoon.map(rotationRow)} />
              </div>
            )}
          </div>
        )}
      </HealthSection>

      <HealthSection id="weak" title={t("vaultHealth.section.weak.title")} body={t("vaultHealth.section.weak.body")} count={counts.weak} tone="bad">
        {data.strength ? <SecretRows rows={model.weak.map(strengthRow(true))} /> : strengthMissing}
      </HealthSection>

      <HealthSection id="reused" title={t("vaultHealth.section.reused.title")} body={t("vaultHealth.section.reused.body")} count={counts.reused} tone="bad">
        {!data.strength ? strengthMissing : model.reused.length === 0 ? <AllClear /> : (
          <div className="flex flex-col gap-3">
            {model.reused.map((g) => (
              <div key={g.group} className="rounded-lg border border-ink-700 px-3 py-2">
                <h3 className="section-title">{t("vaultHealth.reused.group", { count: g.entries.length })}</h3>
                <LimitedList items={g.entries.map(strengthRow(false))} limit={Infinity} render={(row) => <RowLine key={row.key} row={row} />} />
              </div>
            ))}
          </div>
        )}
      </HealthSection>

      <HealthSection id="expiring" title={t("model.health.expiring.title")} body={t("model.health.expiring.body", { days: EXPIRY_DAYS })} count={model.expiring.length} tone={anyExpired ? "bad" : "warn"}>
        <SecretRows
          rows={model.expiring.map(({ secret, days }) => ({
            ...review(secret, t("model.health.expiring.review")),
            note: days < 0 ? t("model.health.expiring.expiredAgo", { days: -days }) : days === 0 ? t("model.health.expiring.today") : t("model.health.expiring.inDays", { days }),
          }))}
        />
      </HealthSection>

      <HealthSection id="production" title={t("vaultHealth.section.production.title")} body={t("vaultHealth.section.production.body")} count={model.production.length} tone="bad">
        <SecretRows rows={model.production.map((s) => review(s, t("vaultHealth.section.production.fix")))} />
      </HealthSection>
      <HealthSection id="twofa" title={t("vaultHealth.section.twofa.title")} body={t("vaultHealth.section.twofa.body")} count={model.twofa.length} tone="warn">
        <SecretRows rows={model.twofa.map((s) => review(s, t("vaultHealth.section.twofa.fix"), secretPath(s.name, "otp")))} />
      </HealthSection>
      <HealthSection id="unused" title={t("vaultHealth.section.unused.title")} body={t("vaultHealth.section.unused.body")} count={model.unused.length} tone="warn">
        <SecretRows rows={model.unused.map((s) => review(s))} />
      </HealthSection>
      <HealthSection id="orphans" title={t("vaultHealth.section.orphans.title")} body={t("vaultHealth.section.orphans.body")} count={model.orphans.length} tone="warn">
        <SecretRows rows={model.orphans.map((s) => review(s))} />
      </HealthSection>
      <HealthSection id="untagged" title={t("vaultHealth.section.untagged.title")} body={t("vaultHealth.section.untagged.body")} count={model.untagged.length} tone="warn">
        <SecretRows rows={model.untagged.map((s) => review(s))} />
      </HealthSection>

      <ConfirmDialog
        open={pending !== null}
        title={t("vaultHealth.confirm.title")}
        body={pending ? <RepairConfirmBody finding={pending} /> : null}
        confirmLabel={t("vaultHealth.confirm.apply")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void apply()}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
