// The /secrets route's add-secret sheet: Mod+N and the palette's "New secret"
// land here with router state `newSecret`, and each new value opens a fresh
// sheet. The choices it offers (names in use, providers, clients, projects,
// Spaces) come from the vault as it is now.
import { useEffect, useState } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { useI18n, type Locale } from "../../i18n";
import { textCollator } from "../../lib/collate";
import { commandClient } from "../../lib/commandClient";
import type { SecretMeta, Space } from "../../lib/types";
import { AddSecretForm } from "./AddSecretForm";

export interface AddSecretChoices {
  existingNames: string[];
  providersInUse: string[];
  clientsInUse: string[];
  projectsInUse: string[];
  spaces: Space[];
}

/** What the sheet offers, from the live secrets: providers by how many secrets use each, most first. */
export function addSecretChoices(secrets: readonly SecretMeta[], spaces: readonly Space[], locale: Locale = "en"): AddSecretChoices {
  const collator = textCollator(locale);
  const live = secrets.filter((s) => !s.deleted_at);
  const providerCounts = new Map<string, number>();
  const clients = new Map<string, string>();
  const projects = new Map<string, string>();
  for (const s of live) {
    const inv = s.inventory;
    const p = inv?.provider?.trim().toLowerCase();
    if (p) providerCounts.set(p, (providerCounts.get(p) ?? 0) + 1);
    const c = inv?.client?.trim();
    if (c && !clients.has(c)) clients.set(c, c);
    const pr = inv?.project?.trim();
    if (pr && !projects.has(pr)) projects.set(pr, pr);
  }
  // A stable sort keeps ties in order of first appearance.
  const providersInUse = [...providerCounts.entries()].sort((a, b) => b[1] - a[1]).map(([p]) => p);
  return {
    existingNames: secrets.map((s) => s.name),
    providersInUse,
    clientsInUse: [...clients.values()].sort(collator.compare),
    projectsInUse: [...projects.values()].sort(collator.compare),
    spaces: [...spaces],
  };
}

const empty: AddSecretChoices = { existingNames: [], providersInUse: [], clientsInUse: [], projectsInUse: [], spaces: [] };

export function AddSecretHost() {
  const location = useLocation();
  const navigate = useNavigate();
  const request = (location.state as { newSecret?: unknown } | null)?.newSecret;
  const { locale } = useI18n();
  const [choices, setChoices] = useState<AddSecretChoices>(empty);

  useEffect(() => {
    let live = true;
    void Promise.allSettled([commandClient.listSecrets(null), commandClient.spaceList()]).then(([list, spaces]) => {
      if (!live) return;
      const secrets = list.status === "fulfilled" ? list.value : [];
      const sp = spaces.status === "fulfilled" ? spaces.value.map((e) => e.space) : [];
      setChoices(addSecretChoices(secrets, sp, locale));
    });
    return () => {
      live = false;
    };
  }, [request, locale]);

  return (
    <AddSecretForm
      key={String(request ?? "")}
      onClose={() => navigate("/", { replace: true })}
      onAdded={() => undefined}
      {...choices}
    />
  );
}
