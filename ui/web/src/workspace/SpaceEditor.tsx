// The dialog that creates a space or changes one: name, icon, colour, what
// fills it, the secrets picked by hand and whether agents see its name.
import { Lock } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState, type FormEvent } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import type { Party, Project, Space } from "../lib/types";
import { ModalDialog } from "../widgets/ModalDialog";
import {
  ANCHOR_KINDS, asSpaceRecord, SPACE_COLORS, SPACE_ICONS, spaceColorName, spaceColorVar, spaceIconComponent, spaceIconName,
  type AnchorKind, type SpaceAnchor, type SpaceColorName, type SpaceIconName,
} from "./spaceStyle";

export interface SpaceEditorProps {
  open: boolean;
  space: Space | null;
  members?: readonly string[];
  secretNames: readonly string[];
  onClose: () => void;
  onSaved: (space: Space) => void;
}

interface Rule {
  provider: string;
  project: string;
  client: string;
  env: string;
  tier: string;
}

const emptyRule: Rule = { provider: "", project: "", client: "", env: "", tier: "" };

/** The anchor a save would send, or null while it is incomplete. */
export function anchorToSend(kind: AnchorKind, partyId: string, projectId: string, rule: Rule): SpaceAnchor | null {
  switch (kind) {
    case "manual":
      return { kind: "manual" };
    case "party":
      return partyId ? { kind: "party", party_id: partyId } : null;
    case "project":
      return projectId ? { kind: "project", project_id: projectId } : null;
    case "filter": {
      const text = (v: string) => (v.trim() === "" ? null : v.trim());
      const r = { provider: text(rule.provider), project: text(rule.project), client: text(rule.client), env: rule.env || null, tier: rule.tier || null };
      return Object.values(r).every((v) => v === null) ? null : { kind: "filter", rule: r };
    }
  }
}

export function SpaceEditor({ open, space, members = [], secretNames, onClose, onSaved }: SpaceEditorProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [name, setName] = useState("");
  const [icon, setIcon] = useState<SpaceIconName>("box");
  const [color, setColor] = useState<SpaceColorName>("neutral");
  const [kind, setKind] = useState<AnchorKind>("manual");
  const [partyId, setPartyId] = useState("");
  const [projectId, setProjectId] = useState("");
  const [rule, setRule] = useState<Rule>(emptyRule);
  const [picked, setPicked] = useState<string[]>([]);
  const [confidential, setConfidential] = useState(false);
  const [search, setSearch] = useState("");
  const [parties, setParties] = useState<Party[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [attempted, setAttempted] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const s = space ? asSpaceRecord(space) : null;
    setName(s?.name ?? "");
    setIcon(spaceIconName(s?.icon));
    setColor(spaceColorName(s?.color));
    const a = s?.anchor ?? { kind: "manual" as const };
    setKind((ANCHOR_KINDS as readonly string[]).includes(a.kind) ? a.kind : "manual");
    setPartyId(a.kind === "party" ? a.party_id ?? "" : "");
    setProjectId(a.kind === "project" ? a.project_id ?? "" : "");
    const r = a.kind === "filter" ? a.rule ?? {} : {};
    setRule({ provider: r.provider ?? "", project: r.project ?? "", client: r.client ?? "", env: r.env ?? "", tier: r.tier ?? "" });
    setPicked([...(s?.include ?? [])]);
    setConfidential(s?.confidential === true);
    setSearch("");
    setError(null);
    setAttempted(false);
    setParties([]);
    setProjects([]);
    let live = true;
    commandClient.partyList().then((l) => live && setParties(l), () => {});
    commandClient.projectList().then((l) => live && setProjects(l), () => {});
    const focus = setTimeout(() => nameRef.current?.focus(), 0);
    return () => {
      live = false;
      clearTimeout(focus);
    };
  }, [open, space]);

  const anchor = anchorToSend(kind, partyId, projectId, rule);
  const nameMissing = attempted && name.trim() === "";
  const anchorMissing = attempted && anchor === null;
  const pickedSet = useMemo(() => new Set(picked), [picked]);
  const memberSet = useMemo(() => new Set(members), [members]);
  const shown = useMemo(() => {
    const q = search.trim().toLowerCase();
    return [...secretNames].sort().filter((n) => q === "" || n.toLowerCase().includes(q));
  }, [secretNames, search]);

  const togglePick = (n: string) => setPicked((p) => (p.includes(n) ? p.filter((x) => x !== n) : [...p, n]));

  const save = async (e?: FormEvent) => {
    e?.preventDefault();
    setAttempted(true);
    if (name.trim() === "" || anchor === null) return;
    setBusy(true);
    setError(null);
    try {
      if (space === null) {
        let saved = await commandClient.spaceCreate({ name: name.trim(), icon, color, anchor });
        if (picked.length > 0 || confidential) {
          const patch: Record<string, unknown> = {};
          if (picked.length > 0) patch.add_include = picked;
          if (confidential) patch.confidential = true;
          saved = await commandClient.spaceUpdate(saved.id, patch);
        }
        onSaved(saved);
      } else {
        const include = asSpaceRecord(space).include ?? [];
        const saved = await commandClient.spaceUpdate(space.id, {
          name: name.trim(), icon, color, anchor,
          add_include: picked.filter((n) => !include.includes(n)),
          remove_include: include.filter((n) => !pickedSet.has(n)),
          confidential,
        });
        onSaved(saved);
      }
    } catch (err) {
      setError(errorText(err, t));
    } finally {
      setBusy(false);
    }
  };

  // Closed, the dialog holds nothing: the pick list alone can be thousands of rows.
  if (!open) return <ModalDialog open={false} onClose={onClose} titleId={titleId}>{null}</ModalDialog>;
  const Icon = spaceIconComponent[icon];
  const setRuleField = (k: keyof Rule, v: string) => setRule((r) => ({ ...r, [k]: v }));
  const anchorHint = `create.space.anchor.${kind}.hint`;

  return (
    <ModalDialog open={open} onClose={onClose} titleId={titleId}>
      <form className="flex max-h-[calc(100vh-4rem)] w-[34rem] max-w-full flex-col" onSubmit={(e) => void save(e)} noValidate>
        <div className="flex items-center gap-2 border-b border-ink-700 px-5 py-4">
          <Icon size={18} style={{ color: spaceColorVar[color] }} aria-hidden="true" />
          <h2 id={titleId} className="text-base font-semibold">{t(space ? "create.space.titleEdit" : "create.space.titleNew")}</h2>
        </div>
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 py-4 scroll-thin">
          <label className="flex flex-col gap-1 text-sm">
            <span className="font-medium">{t("create.space.name")}</span>
            <input ref={nameRef} className="input" value={name} placeholder={t("create.space.name.placeholder")} aria-invalid={nameMissing || undefined}
              onChange={(e) => setName(e.target.value)} />
            {nameMissing && <span className="text-xs text-bad">{t("create.space.name.required")}</span>}
          </label>
          <div className="flex flex-col gap-1 text-sm">
            <span className="font-medium" id={`${titleId}-icon`}>{t("create.space.icon")}</span>
            <div role="radiogroup" aria-labelledby={`${titleId}-icon`} className="flex flex-wrap gap-1.5">
              {SPACE_ICONS.map((i) => {
                const I = spaceIconComponent[i];
                const label = t(`create.space.icon.${i}`);
                return (
                  <button key={i} type="button" role="radio" aria-checked={icon === i} aria-label={label} title={label}
                    className={`space-choice ${icon === i ? "is-on" : ""}`} onClick={() => setIcon(i)}>
                    <I size={16} aria-hidden="true" />
                  </button>
                );
              })}
            </div>
          </div>
          <div className="flex flex-col gap-1 text-sm">
            <span className="font-medium" id={`${titleId}-color`}>{t("create.space.color")}</span>
            <div role="radiogroup" aria-labelledby={`${titleId}-color`} className="flex flex-wrap gap-2">
              {SPACE_COLORS.map((c) => {
                const label = t(`create.space.color.${c}`);
                return (
                  <button key={c} type="button" role="radio" aria-checked={color === c} aria-label={label} title={label}
                    className={`space-swatch ${color === c ? "is-on" : ""}`} style={{ background: spaceColorVar[c] }} onClick={() => setColor(c)} />
                );
              })}
            </div>
          </div>
          <div className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium" id={`${titleId}-anchor`}>{t("create.space.anchor")}</span>
            <div role="radiogroup" aria-labelledby={`${titleId}-anchor`} className="segmented">
              {ANCHOR_KINDS.map((k) => (
                <button key={k} type="button" role="radio" aria-checked={kind === k} className={kind === k ? "is-on" : ""} onClick={() => setKind(k)}>
                  {t(`create.space.anchor.${k}`)}
                </button>
              ))}
            </div>
            <span className="text-xs text-paper-faint">{t(anchorHint)}</span>
            {kind === "party" && (
              <select className="input" aria-label={t("create.space.anchor.party")} value={partyId} onChange={(e) => setPartyId(e.target.value)}>
                <option value="">{t("create.space.anchor.party.pick")}</option>
                {parties.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
              </select>
            )}
            {kind === "project" && (
              <select className="input" aria-label={t("create.space.anchor.project")} value={projectId} onChange={(e) => setProjectId(e.target.value)}>
                <option value="">{t("create.space.anchor.project.pick")}</option>
                {projects.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
              </select>
            )}
            {kind === "filter" && (
              <div className="grid grid-cols-2 gap-2">
                {(["provider", "client", "project"] as const).map((f) => (
                  <input key={f} className="input" aria-label={t(`create.space.filter.${f}`)} placeholder={t(`create.space.filter.${f}`)}
                    value={rule[f]} onChange={(e) => setRuleField(f, e.target.value)} />
                ))}
                <select className="input" aria-label={t("create.organize.env")} value={rule.env} onChange={(e) => setRuleField("env", e.target.value)}>
                  <option value="">{t("create.organize.unset")}</option>
                  {["dev", "staging", "prod"].map((v) => <option key={v} value={v}>{v}</option>)}
                </select>
                <select className="input" aria-label={t("create.organize.tier")} value={rule.tier} onChange={(e) => setRuleField("tier", e.target.value)}>
                  <option value="">{t("create.organize.unset")}</option>
                  {["free", "test", "paid"].map((v) => <option key={v} value={v}>{v}</option>)}
                </select>
              </div>
            )}
            {anchorMissing && <span className="text-xs text-bad" role="alert">{t("create.space.anchor.required")}</span>}
          </div>
          <div className="flex flex-col gap-1.5 text-sm">
            <span className="font-medium">{t(kind === "manual" ? "create.space.include" : "create.space.include.extra")}</span>
            <span className="text-xs text-paper-dim">{t("create.space.include.count", { count: picked.length })}</span>
            <input className="input" type="search" value={search} placeholder={t("create.space.include.search")} aria-label={t("create.space.include.search")}
              onChange={(e) => setSearch(e.target.value)} />
            <ul className="max-h-[11rem] overflow-y-auto rounded-lg border border-ink-700 scroll-thin">
              {shown.map((n) => (
                <li key={n}>
                  <label className="flex items-center gap-2 px-3 py-1.5 hover:bg-ink-700">
                    <input type="checkbox" checked={pickedSet.has(n)} onChange={() => togglePick(n)} />
                    <span className="truncate font-mono text-xs">{n}</span>
                    {!pickedSet.has(n) && memberSet.has(n) && <span className="ml-auto text-xs text-paper-faint">{t("create.space.include.viaAnchor")}</span>}
                  </label>
                </li>
              ))}
              {shown.length === 0 && <li className="px-3 py-2 text-xs text-paper-faint">{t("create.space.include.empty")}</li>}
            </ul>
          </div>
          <label className="flex items-start gap-2 text-sm">
            <input type="checkbox" className="mt-1" checked={confidential} onChange={(e) => setConfidential(e.target.checked)} />
            <span className="flex flex-col">
              <span className="flex items-center gap-1.5 font-medium"><Lock size={13} aria-hidden="true" />{t("create.space.confidential")}</span>
              <span className="text-xs text-paper-faint">{t("create.space.confidential.hint")}</span>
            </span>
          </label>
          {error && <div role="alert" className="rounded-lg border border-bad/50 bg-bad/10 px-3 py-2 text-sm text-bad">{error}</div>}
        </div>
        <div className="flex justify-end gap-2 border-t border-ink-700 px-5 py-3">
          <button type="button" className="btn" onClick={onClose}>{t("common.cancel")}</button>
          <button type="submit" className="btn btn-primary" disabled={busy}>{busy ? t("common.saving") : t("common.save")}</button>
        </div>
      </form>
    </ModalDialog>
  );
}
