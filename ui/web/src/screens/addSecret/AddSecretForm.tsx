import {
  CalendarDays, ChevronDown, ChevronLeft, Eye, EyeOff, KeyRound, Link, Mail, Phone, Plus, Shield, ShieldCheck,
  StickyNote, Timer, Type, Upload, Wand2, X, type LucideIcon,
} from "lucide-react";
import { useId, useMemo, useState, type ReactNode } from "react";
import { kindTemplate, type KindEntry } from "../../catalog/kinds";
import { KindIcon } from "../../catalog/KindIcon";
import { ProviderPicker } from "../../catalog/ProviderPicker";
import { detectProvider } from "../../catalog/providers";
import { useTranslate, type Translate } from "../../i18n";
import { commandClient, type CreateMetadata } from "../../lib/commandClient";
import { errorText, isCommandError } from "../../lib/errors";
import type { FieldKind, SecretEnv, SecretKind, SecretTier, Space } from "../../lib/types";
import { SheetDialog } from "../../widgets/ModalDialog";
import { toast } from "../../widgets/toast";
import { typedAs } from "../../widgets/typedAs";
import { GeneratorPanel, KindPicker, StrengthMeter } from "./parts";
import { NAME_RULE, generatorDefaults, parseTags, toFieldSlug, type GeneratorOptions } from "./rules";

export interface AddSecretFormProps {
  onClose: () => void;
  onAdded: (name: string) => void;
  existingNames: readonly string[];
  providersInUse?: readonly string[];
  spaces?: readonly Space[];
  defaultSpaceId?: string | null;
  clientsInUse?: readonly string[];
  projectsInUse?: readonly string[];
}

interface FieldRow {
  id: number;
  slug: string;
  kind: FieldKind;
  value: string;
  labelKey: string | null;
  removable: boolean;
  required: boolean;
}

type Mode = "store" | "generate";

const ROTATION_CHOICES = [0, 30, 60, 90, 180, 365] as const;
const ENV_CHOICES: SecretEnv[] = ["dev", "staging", "prod"];
const TIER_CHOICES: SecretTier[] = ["free", "test", "paid"];
const OWN_FIELD_KINDS: FieldKind[] = ["password", "text", "totp", "otp", "url", "email", "phone", "date", "note"];
const URL_FIRST = new Set<string>(["login", "database"]);

const FIELD_ICONS: Record<string, LucideIcon> = {
  text: Type, password: KeyRound, otp: ShieldCheck, totp: Timer, url: Link, note: StickyNote, email: Mail, phone: Phone,
  date: CalendarDays,
};
const fieldIcon = (kind: string): LucideIcon => FIELD_ICONS[kind] ?? Type;
const typedUpper = typedAs((text) => text.toUpperCase());
const typedSlug = typedAs(toFieldSlug);

// Row ids are unique across the page, so React keys never repeat.
let nextRowId = 1;
const newRow = (r: Omit<FieldRow, "id">): FieldRow => ({ id: nextRowId++, ...r });

function requiredRows(k: KindEntry): FieldRow[] {
  return k.fields.filter((f) => !f.optional).map((f) => newRow({ slug: f.slug, kind: f.kind, value: "", labelKey: f.labelKey, removable: false, required: true }));
}

function inputType(kind: string): string {
  switch (kind) {
    case "password": case "otp": case "totp": return "password";
    case "url": return "url";
    case "email": return "email";
    case "phone": return "tel";
    default: return "text";
  }
}

function failureText(e: unknown, t: Translate): string {
  if (isCommandError(e)) {
    if (e.code === "missing_required_fields") return t("create.error.missingRequired");
    if (e.code === "create_rolled_back") return t("create.error.rolledBack", { detail: e.message });
    if (e.code === "create_incomplete") return t("create.error.incomplete", { detail: e.message });
  }
  return errorText(e, t);
}

function Labelled({ label, htmlFor, help, children }: { label: ReactNode; htmlFor?: string; help?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={htmlFor} className="mb-1 block text-xs font-medium text-paper-dim">{label}</label>
      {children}
      {help && <p className="mt-1 text-xs text-paper-faint">{help}</p>}
    </div>
  );
}

const NONE: readonly never[] = [];

/** The sheet in which a secret is added: kind, name, value or generator, fields and organising metadata. */
export function AddSecretForm(props: AddSecretFormProps) {
  const { onClose, onAdded, existingNames, providersInUse = NONE, spaces = NONE, defaultSpaceId = null, clientsInUse = NONE, projectsInUse = NONE } = props;
  const t = useTranslate();
  const id = useId();
  const initialSpace = defaultSpaceId ?? "";

  const [kind, setKind] = useState<SecretKind | null>(null);
  const [mode, setMode] = useState<Mode>("store");
  const [name, setName] = useState("");
  const [purpose, setPurpose] = useState("");
  const [value, setValue] = useState("");
  const [shown, setShown] = useState(false);
  const [protect, setProtect] = useState(false);
  const [submitting, setSubmitting] = useState<Mode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempted, setAttempted] = useState(false);
  const [rows, setRows] = useState<FieldRow[]>([]);
  const [gen, setGen] = useState<GeneratorOptions>(generatorDefaults);
  const [provider, setProvider] = useState("");
  const [tagsText, setTagsText] = useState("");
  const [spaceId, setSpaceId] = useState(initialSpace);
  const [env, setEnv] = useState<SecretEnv | "">("");
  const [tier, setTier] = useState<SecretTier | "">("");
  const [client, setClient] = useState("");
  const [project, setProject] = useState("");
  const [rotationDays, setRotationDays] = useState(0);
  const [notes, setNotes] = useState("");

  const entry = kind ? kindTemplate(kind) : null;
  const trimmedName = name.trim();
  const nameInvalid = trimmedName !== "" && !NAME_RULE.test(trimmedName);
  const nameTaken = existingNames.includes(trimmedName);
  const tags = useMemo(() => parseTags(tagsText), [tagsText]);
  const suggested = useMemo(() => detectProvider(trimmedName, mode === "store" ? value : null), [trimmedName, mode, value]);
  const missingRequired = rows.some((r) => r.required && r.value.trim() === "");
  const canSubmit = NAME_RULE.test(trimmedName) && !nameTaken && submitting === null && (mode === "generate" || value !== "");

  const reset = () => {
    setKind(null); setMode("store"); setName(""); setPurpose(""); setValue(""); setShown(false); setProtect(false);
    setSubmitting(null); setError(null); setAttempted(false); setRows([]); setGen(generatorDefaults); setProvider("");
    setTagsText(""); setSpaceId(initialSpace); setEnv(""); setTier(""); setClient(""); setProject(""); setRotationDays(0); setNotes("");
  };
  const close = () => {
    reset();
    onClose();
  };

  const pickKind = (k: SecretKind) => {
    setKind(k);
    setRows(requiredRows(kindTemplate(k)));
    setMode("store");
    setError(null);
    setAttempted(false);
  };
  const changeType = () => {
    setKind(null);
    setRows([]);
    setError(null);
    setAttempted(false);
  };
  const switchMode = (m: Mode) => {
    setMode(m);
    setError(null);
    if (m === "generate") {
      setValue("");
      setShown(false);
    }
  };
  const updateRow = (rowId: number, patch: Partial<FieldRow>) => setRows((rs) => rs.map((r) => (r.id === rowId ? { ...r, ...patch } : r)));
  const removeRow = (rowId: number) => setRows((rs) => rs.filter((r) => r.id !== rowId));

  const optionalLeft = useMemo(() => {
    if (!entry) return [];
    const have = new Set(rows.map((r) => r.slug));
    const left = entry.fields.filter((f) => f.optional && !have.has(f.slug));
    if (URL_FIRST.has(entry.kind)) left.sort((a, b) => Number(b.slug === "url") - Number(a.slug === "url"));
    return left;
  }, [entry, rows]);

  const submit = async () => {
    if (!kind || !canSubmit) return;
    setAttempted(true);
    if (rows.some((r) => r.required && r.value.trim() === "")) {
      setError(t("create.error.missingRequired"));
      return;
    }
    const orNull = (s: string) => (s.trim() === "" ? null : s.trim());
    const metadata: CreateMetadata = {
      tags,
      notes: orNull(notes),
      env: env === "" ? null : env,
      tier: tier === "" ? null : tier,
      provider: orNull(provider),
      client: orNull(client),
      project: orNull(project),
      rotation_days: rotationDays === 0 ? null : rotationDays,
      space_id: spaceId === "" ? null : spaceId,
    };
    const submittedMode = mode;
    setSubmitting(submittedMode);
    setError(null);
    try {
      await commandClient.addSecretWithFields({
        name: trimmedName,
        kind,
        scope: null,
        purpose: orNull(purpose),
        value: submittedMode === "store" ? value : null,
        gen: submittedMode === "generate" ? gen : null,
        fields: rows
          .filter((r) => r.slug.trim() !== "" && r.value !== "")
          .map((r) => ({ slug: r.slug.trim(), kind: r.kind, label: r.labelKey ? t(r.labelKey) : null, value: r.value })),
        neverReveal: protect,
        metadata,
      });
      reset();
      toast.success(t(submittedMode === "generate" ? "secrets.add.toast.generated" : "secrets.add.toast.stored", { name: trimmedName }));
      onAdded(trimmedName);
      onClose();
    } catch (e) {
      setError(failureText(e, t));
      setSubmitting(null);
    }
  };

  const titleId = `${id}-title`;
  const footerHint = !kind ? t("secrets.add.pickType.hint")
    : attempted && missingRequired ? t("create.error.missingRequired")
      : t(mode === "generate" ? "secrets.add.mode.generate.detail" : "secrets.add.mode.paste.detail");
  const submitIcon = mode === "generate" ? <Wand2 size={14} aria-hidden="true" /> : kind ? (() => { const I = kindTemplate(kind).icon; return <I size={14} aria-hidden="true" />; })() : null;
  const submitText = mode === "generate"
    ? t(submitting ? "secrets.add.generatingAndStoring" : "secrets.add.generateAndStore")
    : t(submitting ? "secrets.add.storing" : "secrets.add.store");
  const modeChoice = (m: Mode, icon: ReactNode, labelKey: string, detailKey: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={mode === m}
      // A column from the top: a button centres its content, so with details of
      // different lengths the two titles would sit at different heights.
      className={`card flex flex-1 flex-col justify-start p-2.5 text-left ${mode === m ? "border-accent bg-accent/10" : ""}`}
      onClick={() => switchMode(m)}
    >
      <span className="flex items-center gap-1.5 text-sm font-medium">{icon}{t(labelKey)}</span>
      <span className="mt-0.5 block text-xs text-paper-dim">{t(detailKey)}</span>
    </button>
  );

  return (
    <SheetDialog open onClose={close} titleId={titleId}>
      <form
        className="flex max-h-[calc(90vh-2px)] flex-col"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <header className="border-b border-ink-700 px-5 py-4">
          {entry ? (
            <div className="flex items-center gap-3">
              <KindIcon kind={entry.kind} size={30} />
              <h2 id={titleId} className="flex-1 text-base font-semibold">{t(entry.titleKey)}</h2>
              <button type="button" className="btn btn-ghost text-xs" onClick={changeType}>
                <ChevronLeft size={14} aria-hidden="true" /> {t("secrets.add.changeType")}
              </button>
            </div>
          ) : (
            <h2 id={titleId} className="text-base font-semibold">{t("secrets.add.title")}</h2>
          )}
          <p className="mt-1 text-xs text-paper-dim">
            {t("secrets.add.subtitlePre")} <em>{t("secrets.add.subtitleUse")}</em> {t("secrets.add.subtitleMid")}{" "}
            <code className="font-mono">{"{{NAME}}"}</code> {t("secrets.add.subtitlePost")}
          </p>
        </header>

        <div className="min-h-0 flex-1 overflow-auto px-5 py-4 scroll-thin">
          {!entry ? (
            <>
              <h3 className="text-sm font-semibold">{t("secrets.add.pickType")}</h3>
              <KindPicker onPick={pickKind} />
            </>
          ) : (
            <div className="grid gap-5 md:grid-cols-[minmax(0,1fr)_15rem]">
              <div className="space-y-4">
                <div role="radiogroup" aria-label={t("secrets.add.mode")} className="flex gap-2">
                  {modeChoice("store", null, "secrets.add.mode.paste", "secrets.add.mode.paste.detail")}
                  {modeChoice("generate", <Wand2 size={14} aria-hidden="true" />, "secrets.add.mode.generate", "secrets.add.mode.generate.detail")}
                </div>

                <Labelled label={t("secrets.add.name")} htmlFor={`${id}-name`}>
                  <input
                    id={`${id}-name`}
                    className="input font-mono"
                    placeholder="GITHUB_TOKEN"
                    value={name}
                    autoFocus
                    data-autofocus
                    autoComplete="off"
                    spellCheck={false}
                    aria-invalid={nameInvalid || nameTaken}
                    ref={typedUpper}
                    onChange={(e) => setName(e.target.value.toUpperCase())}
                  />
                  {nameInvalid && <p className="mt-1 text-xs text-bad">{t("secrets.add.name.invalid")}</p>}
                  {nameTaken && <p className="mt-1 text-xs text-bad">{t("secrets.add.name.taken")}</p>}
                </Labelled>

                <Labelled label={t("secrets.add.purpose")} htmlFor={`${id}-purpose`}>
                  <input id={`${id}-purpose`} className="input" placeholder={t("secrets.add.purpose.placeholder")} value={purpose} onChange={(e) => setPurpose(e.target.value)} />
                </Labelled>

                {mode === "store" ? (
                  <Labelled label={t(entry.primary.labelKey)} htmlFor={`${id}-value`}>
                    <div className="relative">
                      <MaskedValue
                        id={`${id}-value`}
                        multiline={entry.primary.multiline}
                        shown={shown}
                        placeholder={t("secrets.add.value.placeholder")}
                        value={value}
                        onChange={setValue}
                      />
                      <button
                        type="button"
                        className="icon-btn absolute right-1 top-1"
                        title={t(shown ? "secrets.add.value.hideTitle" : "secrets.add.value.showTitle")}
                        aria-label={t(shown ? "secrets.add.value.hideTitle" : "secrets.add.value.showTitle")}
                        onClick={() => setShown((s) => !s)}
                      >
                        {shown ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
                      </button>
                    </div>
                    {/* The meter's place is kept while the value is empty, so that the
                        rows under it stay where they are when it shows. */}
                    {entry.primary.strength && (
                      <div className={`mt-2 ${value === "" ? "invisible" : ""}`} aria-hidden={value === "" || undefined}>
                        <StrengthMeter value={value} />
                      </div>
                    )}
                  </Labelled>
                ) : (
                  <GeneratorPanel options={gen} onChange={setGen} />
                )}

                <section aria-labelledby={`${id}-fields`}>
                  <h3 id={`${id}-fields`} className="text-sm font-semibold">{t("secrets.fields.title")}</h3>
                  <p className="text-xs text-paper-dim">{t("secrets.add.fields.hint")}</p>
                  <div className="mt-2 space-y-2">
                    {rows.map((r) => {
                      const Icon = fieldIcon(r.kind);
                      const label = r.labelKey ? t(r.labelKey) : null;
                      const placeholder = r.kind === "url" ? "https://" : t("secrets.fields.value");
                      return (
                        <div key={r.id} data-testid="field-row">
                          <div className="flex items-center gap-2">
                            {label !== null ? (
                              <span className="flex w-44 flex-none items-center gap-1.5 text-sm">
                                <Icon size={14} className="flex-none" aria-hidden="true" />
                                {/* The mark is glued to the label's last word, so a label that wraps keeps it. */}
                                <span className="min-w-0 break-words">
                                  {label}
                                  {r.required && <>{"\u00a0"}<span className="text-bad" title={t("create.required")}>*</span></>}
                                </span>
                              </span>
                            ) : (
                              <>
                                <input
                                  className="input w-40 flex-none font-mono"
                                  placeholder={t("secrets.fields.namePlaceholder")}
                                  aria-label={t("secrets.fields.namePlaceholder")}
                                  value={r.slug}
                                  ref={typedSlug}
                                  onChange={(e) => updateRow(r.id, { slug: toFieldSlug(e.target.value) })}
                                />
                                <select
                                  className="input w-32 flex-none"
                                  aria-label={t("secrets.fields.kindLabel")}
                                  value={r.kind}
                                  onChange={(e) => updateRow(r.id, { kind: e.target.value as FieldKind })}
                                >
                                  {OWN_FIELD_KINDS.map((k) => <option key={k} value={k}>{t(`secrets.fieldKind.${k}`)}</option>)}
                                </select>
                              </>
                            )}
                            <input
                              className="input min-w-0 flex-1"
                              type={inputType(r.kind)}
                              placeholder={placeholder}
                              aria-label={label ?? (r.slug || t("secrets.fields.value"))}
                              value={r.value}
                              autoComplete="off"
                              onChange={(e) => updateRow(r.id, { value: e.target.value })}
                            />
                            {(r.removable || label === null) && (
                              <button type="button" className="icon-btn flex-none" title={t("secrets.fields.removeTitle")} aria-label={t("secrets.fields.removeTitle")} onClick={() => removeRow(r.id)}>
                                <X size={14} aria-hidden="true" />
                              </button>
                            )}
                          </div>
                          {attempted && r.required && r.value.trim() === "" && (
                            <p className="mt-1 text-xs text-bad">{t("create.required.fieldMissing", { field: label ?? r.slug })}</p>
                          )}
                        </div>
                      );
                    })}
                  </div>
                  <div className="mt-2 flex flex-wrap gap-2">
                    {optionalLeft.map((f) => {
                      const Icon = fieldIcon(f.kind);
                      return (
                        <button key={f.slug} type="button" className="btn btn-ghost text-xs" onClick={() => setRows((rs) => [...rs, newRow({ slug: f.slug, kind: f.kind, value: "", labelKey: f.labelKey, removable: true, required: false })])}>
                          <Plus size={12} aria-hidden="true" /><Icon size={12} aria-hidden="true" />{t(f.labelKey)}
                        </button>
                      );
                    })}
                    <button type="button" className="btn btn-ghost text-xs" onClick={() => setRows((rs) => [...rs, newRow({ slug: "", kind: "password", value: "", labelKey: null, removable: true, required: false })])}>
                      <Plus size={12} aria-hidden="true" />{t("secrets.fields.add")}
                    </button>
                  </div>
                </section>

                <details open className="card p-3">
                  <summary className="flex cursor-pointer items-center gap-1 text-sm font-semibold">
                    <ChevronDown size={14} aria-hidden="true" />{t("create.organize.title")}
                  </summary>
                  <div className="mt-3 space-y-3">
                    <Labelled label={t("secrets.add.provider")} help={t("secrets.add.provider.hint")}>
                      <ProviderPicker value={provider} onChange={setProvider} suggested={suggested} inUse={providersInUse} />
                    </Labelled>
                    <Labelled label={t("create.organize.tags")} htmlFor={`${id}-tags`}>
                      <input id={`${id}-tags`} className="input" placeholder={t("create.organize.tags.placeholder")} value={tagsText} onChange={(e) => setTagsText(e.target.value)} />
                      {tags.length > 0 && (
                        <ul className="mt-1.5 flex flex-wrap gap-1" aria-label={t("create.organize.tags")}>
                          {tags.map((tag) => <li key={tag} className="rounded-full bg-ink-700 px-2 py-0.5 font-mono text-xs">#{tag}</li>)}
                        </ul>
                      )}
                    </Labelled>
                    {spaces.length > 0 && (
                      <Labelled label={t("create.organize.space")} htmlFor={`${id}-space`}>
                        <select id={`${id}-space`} className="input" value={spaceId} onChange={(e) => setSpaceId(e.target.value)}>
                          <option value="">{t("create.organize.space.none")}</option>
                          {spaces.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
                        </select>
                      </Labelled>
                    )}
                    <div className="grid grid-cols-2 gap-3">
                      <Labelled label={t("create.organize.env")} htmlFor={`${id}-env`}>
                        <select id={`${id}-env`} className="input" value={env} onChange={(e) => setEnv(e.target.value as SecretEnv | "")}>
                          <option value="">{t("create.organize.unset")}</option>
                          {ENV_CHOICES.map((c) => <option key={c} value={c}>{c}</option>)}
                        </select>
                      </Labelled>
                      <Labelled label={t("create.organize.tier")} htmlFor={`${id}-tier`}>
                        <select id={`${id}-tier`} className="input" value={tier} onChange={(e) => setTier(e.target.value as SecretTier | "")}>
                          <option value="">{t("create.organize.unset")}</option>
                          {TIER_CHOICES.map((c) => <option key={c} value={c}>{c}</option>)}
                        </select>
                      </Labelled>
                      <Labelled label={t("create.organize.client")} htmlFor={`${id}-client`}>
                        <input id={`${id}-client`} className="input" list={`${id}-clients`} value={client} onChange={(e) => setClient(e.target.value)} />
                        <datalist id={`${id}-clients`}>{clientsInUse.map((c) => <option key={c} value={c} />)}</datalist>
                      </Labelled>
                      <Labelled label={t("create.organize.project")} htmlFor={`${id}-project`}>
                        <input id={`${id}-project`} className="input" list={`${id}-projects`} value={project} onChange={(e) => setProject(e.target.value)} />
                        <datalist id={`${id}-projects`}>{projectsInUse.map((p) => <option key={p} value={p} />)}</datalist>
                      </Labelled>
                    </div>
                    <Labelled label={t("create.organize.rotation")} htmlFor={`${id}-rotation`}>
                      <select id={`${id}-rotation`} className="input" value={rotationDays} onChange={(e) => setRotationDays(Number(e.target.value))}>
                        {ROTATION_CHOICES.map((d) => (
                          <option key={d} value={d}>{d === 0 ? t("create.organize.rotation.none") : t("create.organize.rotation.days", { days: d })}</option>
                        ))}
                      </select>
                    </Labelled>
                    <Labelled label={t("create.organize.notes")} htmlFor={`${id}-notes`} help={t("create.organize.notes.hint")}>
                      <textarea id={`${id}-notes`} className="input" rows={2} placeholder={t("create.organize.notes.placeholder")} value={notes} onChange={(e) => setNotes(e.target.value)} />
                    </Labelled>
                  </div>
                </details>
              </div>

              <aside className="space-y-3">
                <label className="card flex gap-2 p-3 text-sm">
                  <input type="checkbox" checked={protect} onChange={(e) => setProtect(e.target.checked)} />
                  <span>
                    <span className="flex items-center gap-1.5 font-medium"><Shield size={14} aria-hidden="true" />{t("secrets.add.protect")}</span>
                    <span className="mt-1 block text-xs text-paper-dim">
                      {t("secrets.add.protect.hintPre")} <code className="font-mono">{"{{NAME}}"}</code>{t("secrets.add.protect.hintPost")}
                    </span>
                  </span>
                </label>
                <details className="card p-3 text-xs text-paper-dim">
                  <summary className="cursor-pointer text-sm font-medium text-paper">{t("secrets.add.otherWays")}</summary>
                  <div className="mt-2 space-y-3">
                    <div>
                      <p className="font-medium text-paper">{t("secrets.add.askClaude")}</p>
                      <p>
                        {t("secrets.add.askClaude.p1")} <code className="font-mono">GITHUB_TOKEN</code> {t("secrets.add.askClaude.p2")}{" "}
                        <code className="font-mono">secret_request_from_user</code> {t("secrets.add.askClaude.p3")}
                      </p>
                    </div>
                    <div>
                      <p className="font-medium text-paper">CLI</p>
                      <code className="code-block block font-mono">zelk add MY_TOKEN --kind token</code>
                    </div>
                    <div>
                      <p className="flex items-center gap-1 font-medium text-paper"><Upload size={12} aria-hidden="true" />{t("secrets.add.import")}</p>
                      <code className="code-block block font-mono">zelk import dotenv ./.env.local</code>
                      <p className="mt-1">{t("secrets.add.import.hint")}</p>
                    </div>
                  </div>
                </details>
              </aside>
            </div>
          )}
          {error && <p role="alert" className="mt-4 rounded-md border border-bad/40 bg-bad/10 px-3 py-2 text-sm text-bad">{error}</p>}
        </div>

        <footer className="flex items-center gap-3 border-t border-ink-700 px-5 py-3">
          <p className="min-w-0 flex-1 text-xs text-paper-dim">{footerHint}</p>
          <button type="button" className="btn" onClick={close}>{t("common.cancel")}</button>
          {kind && (
            <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
              {submitIcon}{submitText}
            </button>
          )}
        </footer>
      </form>
    </SheetDialog>
  );
}

/**
 * The value field, masked until the person chooses Show. Masked, it is a real
 * password field, whatever the value's lines: the engine draws dots, refuses
 * copying, and tells accessibility clients nothing of the text. A password
 * field keeps one line, so line ends stand as U+2028 in it while masked (a
 * line end typed or pasted included), and are line ends again in the value.
 * It is as tall as the text area it stands in for, so that Show moves nothing.
 */
const LINE = "\u2028";
function MaskedValue({ id, multiline, shown, placeholder, value, onChange }: {
  id: string;
  multiline: boolean;
  shown: boolean;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  const rows = multiline ? 4 : 2;
  // Blocks both: a text area on the line's baseline leaves a gap below it
  // that a password field does not.
  const common = { id, className: "input block pr-10 font-mono", placeholder, spellCheck: false, "data-masked": !shown };
  if (shown) {
    return <textarea {...common} rows={rows} autoComplete="off" value={value} onChange={(e) => onChange(e.target.value)} />;
  }
  // Inserted as typing inserts, so that the field's own undo and caret follow.
  const insert = (text: string) => document.execCommand("insertText", false, text.replace(/\r\n|\r|\n/g, LINE));
  return (
    <input {...common} type="password" autoComplete="new-password" style={{ height: `calc(${rows}lh + 1rem + 2px)` }}
      value={value.replace(/\r\n|\r|\n/g, LINE)}
      onChange={(e) => onChange(e.target.value.replaceAll(LINE, "\n"))}
      onKeyDown={(e) => {
        if (e.key !== "Enter" || e.shiftKey || e.ctrlKey || e.metaKey || e.altKey || e.nativeEvent.isComposing) return;
        e.preventDefault();
        insert("\n");
      }}
      onPaste={(e) => {
        const text = e.clipboardData.getData("text/plain");
        if (!/[\r\n]/.test(text)) return;
        e.preventDefault();
        insert(text);
      }} />
  );
}
