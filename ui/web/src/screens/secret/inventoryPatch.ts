// The one change record that turns a stored inventory into the edited one.
import type { JsonRecord, SecretInventory, UsageRef } from "../../lib/types";

export interface LinkDraft {
  label: string;
  url: string;
}

export interface PartyLinkDraft {
  party_id: string;
  role: string;
  primary: boolean;
}

export interface InventoryDraft {
  provider: string;
  provider_account: string;
  client: string;
  project: string;
  owner: string;
  dashboard_url: string;
  runbook_url: string;
  usages: UsageRef[];
  links: LinkDraft[];
  party_links: PartyLinkDraft[];
}

export const TEXT_MEMBERS = ["provider", "provider_account", "client", "project", "owner", "dashboard_url", "runbook_url"] as const;

export function draftFromInventory(inv: SecretInventory | undefined): InventoryDraft {
  const i = inv ?? {};
  return {
    provider: i.provider ?? "",
    provider_account: i.provider_account ?? "",
    client: i.client ?? "",
    project: i.project ?? "",
    owner: i.owner ?? "",
    dashboard_url: i.dashboard_url ?? "",
    runbook_url: i.runbook_url ?? "",
    usages: [...(i.usages ?? [])],
    links: (i.links ?? []).map((l) => ({ label: l.label, url: l.url })),
    party_links: (i.party_links ?? []).map((l) => ({ party_id: l.party_id, role: l.role, primary: l.primary })),
  };
}

const norm = (s: string | null | undefined) => (s ?? "").trim().toLowerCase();

export function usageKey(u: UsageRef): string {
  return [norm(u.platform), norm(u.project_id ?? u.project_name), norm(u.env)].join(":");
}

const linkKey = (l: LinkDraft) => norm(l.label);
const partyKey = (l: PartyLinkDraft) => `${l.party_id}\u0000${l.role}`;
const orNull = (s: string | null | undefined) => (s === undefined || s === null ? null : s);

/**
 * The set_inventory patch. An item kept under a stored key but with another
 * address, and a party that loses one role but keeps another, are sent as a
 * removal plus an addition so that the change reaches the daemon.
 */
export function buildInventoryPatch(stored: SecretInventory | undefined, draft: InventoryDraft): JsonRecord {
  const inv = stored ?? {};
  const patch: JsonRecord = {};
  for (const m of TEXT_MEMBERS) {
    const now = draft[m].trim();
    if (now === (inv[m] ?? "").trim()) continue;
    if (now === "") patch[`clear_${m}`] = true;
    else patch[m] = now;
  }

  const storedUsages = inv.usages ?? [];
  const usageByKey = new Map(storedUsages.map((u) => [usageKey(u), u]));
  const newUsageKeys = new Set(draft.usages.map(usageKey));
  const removeUsageKeys = storedUsages.filter((u) => !newUsageKeys.has(usageKey(u))).map(usageKey);
  const addUsages: JsonRecord[] = [];
  for (const u of draft.usages) {
    const old = usageByKey.get(usageKey(u));
    const changed = old !== undefined && (old.url ?? null) !== (u.url ?? null);
    if (old !== undefined && !changed) continue;
    if (changed) removeUsageKeys.push(usageKey(old));
    addUsages.push({ platform: u.platform, project_name: orNull(u.project_name), env: orNull(u.env), url: orNull(u.url) });
  }
  if (removeUsageKeys.length > 0) patch.remove_usage_keys = [...new Set(removeUsageKeys)];
  if (addUsages.length > 0) patch.add_usages = addUsages;

  const storedLinks = inv.links ?? [];
  const linkByKey = new Map(storedLinks.map((l) => [linkKey(l), l]));
  const newLinkKeys = new Set(draft.links.map(linkKey));
  const removeLabels = storedLinks.filter((l) => !newLinkKeys.has(linkKey(l))).map((l) => l.label);
  const addLinks: LinkDraft[] = [];
  for (const l of draft.links) {
    const old = linkByKey.get(linkKey(l));
    if (old !== undefined && old.url.trim() === l.url.trim()) continue;
    if (old !== undefined) removeLabels.push(old.label);
    addLinks.push({ label: l.label, url: l.url });
  }
  if (removeLabels.length > 0) patch.remove_link_labels = [...new Set(removeLabels)];
  if (addLinks.length > 0) patch.add_links = addLinks;

  const storedParties = (inv.party_links ?? []).map((l) => ({ party_id: l.party_id, role: l.role, primary: l.primary }));
  const storedPartyKeys = new Set(storedParties.map(partyKey));
  const newPartyKeys = new Set(draft.party_links.map(partyKey));
  const gone = storedParties.filter((l) => !newPartyKeys.has(partyKey(l)));
  const removeParties = [...new Set(gone.map((l) => l.party_id))];
  const addParties = draft.party_links.filter((l) => !storedPartyKeys.has(partyKey(l)));
  // Removal works per party: a party that keeps some of its roles gets them back.
  for (const id of removeParties) {
    for (const l of draft.party_links) {
      if (l.party_id === id && storedPartyKeys.has(partyKey(l))) addParties.push(l);
    }
  }
  if (addParties.length > 0) patch.add_party_links = addParties.map((l) => ({ party_id: l.party_id, role: l.role, primary: l.primary, linked_at: null }));
  if (removeParties.length > 0) patch.remove_party_link_ids = removeParties;
  return patch;
}
