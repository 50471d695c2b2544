// The sheet that edits a secret's inventory and saves it as one patch.
import { Plus, X } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { secretErrorMessage } from "../../lib/errors";
import type { Party, SecretMeta } from "../../lib/types";
import { ComboInput } from "../../widgets/ComboInput";
import { SheetDialog } from "../../widgets/ModalDialog";
import { ProviderPicker } from "../../catalog/ProviderPicker";
import { buildInventoryPatch, draftFromInventory, type InventoryDraft } from "./inventoryPatch";

export const PARTY_ROLES = ["account", "owner", "billing", "technical", "security", "contact"] as const;
export const roleKey = (role: string) => `secrets.inv.role${role.charAt(0).toUpperCase()}${role.slice(1)}`;

/** The values of one inventory member across all secrets, most frequent first. */
export function valuesInUse(all: readonly SecretMeta[], pick: (s: SecretMeta) => string | undefined): string[] {
  const counts = new Map<string, number>();
  for (const s of all) {
    const v = (pick(s) ?? "").trim();
    if (v) counts.set(v, (counts.get(v) ?? 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([v]) => v);
}

interface Props {
  open: boolean;
  secret: SecretMeta;
  all?: readonly SecretMeta[];
  onClose: () => void;
  onSaved: () => void;
}

const emptyUsage = { platform: "", project_name: "", env: "", url: "" };

export function InventoryEditor({ open, secret, all = [], onClose, onSaved }: Props) {
  const { t } = useI18n();
  const titleId = useId();
  const [draft, setDraft] = useState<InventoryDraft>(() => draftFromInventory(secret.inventory));
  const [usage, setUsage] = useState(emptyUsage);
  const [link, setLink] = useState({ label: "", url: "" });
  const [partyName, setPartyName] = useState("");
  const [role, setRole] = useState<string>("account");
  const [parties, setParties] = useState<Party[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    commandClient.partyList().then(setParties, () => setParties([]));
  }, []);

  // Every opening, and every change of the secret while open, starts from the stored inventory.
  useEffect(() => {
    if (!open) return;
    setDraft(draftFromInventory(secret.inventory));
    setUsage(emptyUsage);
    setLink({ label: "", url: "" });
    setError(null);
    setSaving(false);
  }, [open, secret]);

  const providersInUse = useMemo(() => valuesInUse(all, (s) => s.inventory?.provider?.toLowerCase()), [all]);
  const suggest = useMemo(() => ({
    provider_account: valuesInUse(all, (s) => s.inventory?.provider_account),
    client: valuesInUse(all, (s) => s.inventory?.client),
    project: valuesInUse(all, (s) => s.inventory?.project),
    owner: valuesInUse(all, (s) => s.inventory?.owner),
  }), [all]);

  const set = <K extends keyof InventoryDraft>(k: K, v: InventoryDraft[K]) => setDraft((d) => ({ ...d, [k]: v }));
  const partyNameOf = (id: string) => parties.find((p) => p.id === id)?.name ?? id;

  const addParty = async () => {
    const nameText = partyName.trim();
    if (!nameText) return;
    setBusy(true);
    try {
      let party = parties.find((p) => p.name.trim().toLowerCase() === nameText.toLowerCase());
      if (!party) {
        party = await commandClient.partyCreate({ kind: "organization", name: nameText });
        const created = party;
        setParties((ps) => [...ps, created]);
      }
      const id = party.id;
      setDraft((d) => d.party_links.some((l) => l.party_id === id && l.role === role)
        ? d
        : { ...d, party_links: [...d.party_links, { party_id: id, role, primary: d.party_links.length === 0 }] });
      setPartyName("");
    } catch (e) {
      setError(secretErrorMessage(e, t));
    } finally {
      setBusy(false);
    }
  };

  const addUsage = () => {
    const trimmedOrNull = (s: string) => (s.trim() === "" ? null : s.trim());
    set("usages", [...draft.usages, {
      platform: usage.platform.trim(), project_name: trimmedOrNull(usage.project_name), env: trimmedOrNull(usage.env), url: trimmedOrNull(usage.url),
    }]);
    setUsage(emptyUsage);
  };

  const addLink = () => {
    set("links", [...draft.links, { label: link.label.trim(), url: link.url.trim() }]);
    setLink({ label: "", url: "" });
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await commandClient.setInventory(secret.name, buildInventoryPatch(secret.inventory, draft));
      setSaving(false);
      onSaved();
    } catch (e) {
      setError(secretErrorMessage(e, t));
      setSaving(false);
    }
  };

  const label = "flex flex-col gap-1 text-xs text-paper-dim";
  const textInput = (k: "dashboard_url" | "runbook_url", key: string) => (
    <label className={label}>
      {t(key)}
      <input className="input" placeholder="https://…" value={draft[k]} onChange={(e) => set(k, e.target.value)} />
    </label>
  );
  const combo = (k: "provider_account" | "client" | "project" | "owner", key: string, placeholder: string) => (
    <label className={label}>
      {t(key)}
      <ComboInput value={draft[k]} onChange={(v) => set(k, v)} suggestions={suggest[k]} placeholder={placeholder} ariaLabel={t(key)} />
    </label>
  );

  return (
    <SheetDialog open={open} onClose={onClose} titleId={titleId} width={560}>
      <div className="flex max-h-[85vh] flex-col">
        <h2 id={titleId} tabIndex={-1} data-autofocus className="border-b border-ink-700 px-5 py-3 font-semibold outline-none">{t("secrets.inv.editTitle")}</h2>
        <div className="flex flex-col gap-4 overflow-y-auto px-5 py-4 scroll-thin">
          {error && <p className="rounded-lg border border-bad/40 bg-bad/10 px-3 py-2 text-sm text-bad" role="alert">{error}</p>}
          <div className={label}>
            {t("secrets.inventory.provider")}
            <ProviderPicker value={draft.provider} onChange={(v) => set("provider", v)} inUse={providersInUse} />
          </div>
          <div className="grid grid-cols-2 gap-3">
            {combo("provider_account", "secrets.inventory.account", "acct_…")}
            {combo("client", "secrets.inventory.client", "Acme Corp")}
            {combo("project", "secrets.inventory.project", "billing-portal")}
            {combo("owner", "secrets.inventory.owner", "payments-team")}
            {textInput("dashboard_url", "secrets.inventory.dashboard")}
            {textInput("runbook_url", "secrets.inventory.runbook")}
          </div>

          <section>
            <h3 className="section-title">{t("secrets.inv.parties")}</h3>
            <p className="mt-1 text-xs text-paper-faint">{t("secrets.inv.partiesHint")}</p>
            {draft.party_links.length === 0 ? (
              <p className="mt-2 text-sm text-paper-dim">{t("secrets.inv.noParties")}</p>
            ) : (
              <ul className="mt-2 flex flex-col gap-1">
                {draft.party_links.map((l) => (
                  <li key={`${l.party_id}/${l.role}`} className="flex items-center gap-2 text-sm">
                    <span className="min-w-0 flex-1 truncate">{partyNameOf(l.party_id)}</span>
                    <span className="rounded bg-ink-700 px-1.5 text-[11px] text-paper-dim">{t(roleKey(l.role))}</span>
                    <button type="button" className="icon-btn" aria-label={t("secrets.inv.unlink")} title={t("secrets.inv.unlink")}
                      onClick={() => set("party_links", draft.party_links.filter((x) => x !== l))}>
                      <X size={13} aria-hidden="true" />
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div className="mt-2 flex items-center gap-2">
              <div className="min-w-0 flex-1">
                <ComboInput value={partyName} onChange={setPartyName} suggestions={parties.map((p) => p.name)} placeholder="Acme Corp" ariaLabel={t("secrets.inv.parties")} />
              </div>
              <select className="input w-32" value={role} aria-label={t("secrets.inv.addParty")} onChange={(e) => setRole(e.target.value)}>
                {PARTY_ROLES.map((r) => <option key={r} value={r}>{t(roleKey(r))}</option>)}
              </select>
              <button type="button" className="icon-btn" aria-label={t("secrets.inv.addParty")} title={t("secrets.inv.addParty")}
                disabled={busy || partyName.trim() === ""} onClick={() => void addParty()}>
                <Plus size={14} aria-hidden="true" />
              </button>
            </div>
          </section>

          <section>
            <h3 className="section-title">{t("secrets.inventory.usages")}</h3>
            <ul className="mt-2 flex flex-col gap-1">
              {draft.usages.map((u, i) => (
                <li key={i} className="flex items-center gap-2 text-sm">
                  <span className="min-w-0 flex-1 truncate">
                    <span className="font-mono">{u.platform}</span>
                    {u.project_name ? ` · ${u.project_name}` : ""}
                    {u.env ? ` [${u.env}]` : ""}
                  </span>
                  <button type="button" className="icon-btn" aria-label={t("secrets.inv.remove")} title={t("secrets.inv.remove")}
                    onClick={() => set("usages", draft.usages.filter((_, j) => j !== i))}>
                    <X size={13} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
            <div className="mt-2 grid grid-cols-4 gap-2">
              {(["platform", "project_name", "env", "url"] as const).map((k) => (
                <input key={k} className="input" value={usage[k]} onChange={(e) => setUsage((u) => ({ ...u, [k]: e.target.value }))}
                  placeholder={t({ platform: "secrets.inv.platform", project_name: "secrets.inv.projectName", env: "secrets.inv.env", url: "secrets.inv.url" }[k])}
                  aria-label={t({ platform: "secrets.inv.platform", project_name: "secrets.inv.projectName", env: "secrets.inv.env", url: "secrets.inv.url" }[k])} />
              ))}
            </div>
            <button type="button" className="btn mt-2" disabled={usage.platform.trim() === ""} onClick={addUsage}>
              <Plus size={13} aria-hidden="true" />{t("secrets.inv.addUsage")}
            </button>
          </section>

          <section>
            <h3 className="section-title">{t("secrets.inventory.links")}</h3>
            <ul className="mt-2 flex flex-col gap-1">
              {draft.links.map((l, i) => (
                <li key={i} className="flex items-center gap-2 text-sm">
                  <span className="min-w-0 flex-1 truncate">{l.label} · <span className="text-paper-dim">{l.url}</span></span>
                  <button type="button" className="icon-btn" aria-label={t("secrets.inv.remove")} title={t("secrets.inv.remove")}
                    onClick={() => set("links", draft.links.filter((_, j) => j !== i))}>
                    <X size={13} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
            <div className="mt-2 grid grid-cols-2 gap-2">
              <input className="input" value={link.label} placeholder={t("secrets.inv.label")} aria-label={t("secrets.inv.label")}
                onChange={(e) => setLink((x) => ({ ...x, label: e.target.value }))} />
              <input className="input" value={link.url} placeholder="https://…" aria-label={t("secrets.inv.url")}
                onChange={(e) => setLink((x) => ({ ...x, url: e.target.value }))} />
            </div>
            <button type="button" className="btn mt-2" disabled={link.label.trim() === "" || link.url.trim() === ""} onClick={addLink}>
              <Plus size={13} aria-hidden="true" />{t("secrets.inv.addLink")}
            </button>
          </section>
        </div>
        <div className="flex justify-end gap-2 border-t border-ink-700 px-5 py-3">
          <button type="button" className="btn" onClick={onClose}>{t("common.cancel")}</button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
            {saving ? t("common.saving") : t("common.save")}
          </button>
        </div>
      </div>
    </SheetDialog>
  );
}
