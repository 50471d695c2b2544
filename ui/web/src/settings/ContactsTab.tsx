import { Building2, Pencil, Plus, Trash2, UserRound } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { useReadOnUnlock } from "../vault/unlocks";
import { errorText } from "../lib/errors";
import type { JsonRecord, Party } from "../lib/types";
import { ConfirmDialog } from "../widgets/ConfirmDialog";

type Kind = "organization" | "person";
const OPTIONAL = ["legal_name", "domain", "title", "email", "phone"] as const;
type OptionalKey = (typeof OPTIONAL)[number];
type Form = { kind: Kind; name: string } & Record<OptionalKey, string>;

const EMPTY: Form = { kind: "organization", name: "", legal_name: "", domain: "", title: "", email: "", phone: "" };

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The draft of a new party: every optional value trimmed, or null when empty. */
export function partyDraft(f: Form): JsonRecord {
  const draft: JsonRecord = { kind: f.kind, name: f.name.trim() };
  for (const k of OPTIONAL) {
    const v = f[k].trim();
    draft[k] = v === "" ? null : v;
  }
  return draft;
}

/** What changed against the stored party; an empty object when nothing did. */
export function partyPatch(party: Party, f: Form): JsonRecord {
  const patch: JsonRecord = {};
  const name = f.name.trim();
  if (name !== party.name) patch.name = name;
  for (const k of OPTIONAL) {
    const now = f[k].trim();
    if (now === text(party[k]).trim()) continue;
    if (now === "") patch[`clear_${k}`] = true;
    else patch[k] = now;
  }
  return patch;
}

export function ContactsTab() {
  const { t } = useI18n();
  const [parties, setParties] = useState<Party[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState<Party | null>(null);
  const [deleting, setDeleting] = useState<Party | null>(null);
  const [form, setForm] = useState<Form>(EMPTY);
  const nameRef = useRef<HTMLInputElement>(null);

  const load = useCallback(async () => {
    try {
      setParties(await commandClient.partyList());
      setError(null);
    } catch (e) {
      setError(errorText(e, t));
    }
  }, [t]);
  useReadOnUnlock(load);
  useEffect(() => {
    if (open) nameRef.current?.focus();
  }, [open, editing]);

  const closeForm = () => {
    setOpen(false);
    setEditing(null);
    setForm(EMPTY);
  };
  const onNew = () => {
    if (editing) {
      setEditing(null);
      setForm(EMPTY);
      setOpen(true);
    } else if (open) {
      closeForm();
    } else {
      setOpen(true);
    }
  };
  const edit = (p: Party) => {
    setForm({
      kind: p.kind === "person" ? "person" : "organization",
      name: p.name,
      legal_name: text(p.legal_name), domain: text(p.domain), title: text(p.title), email: text(p.email), phone: text(p.phone),
    });
    setEditing(p);
    setOpen(true);
  };
  const submit = async () => {
    if (form.name.trim() === "") return;
    setSaving(true);
    try {
      if (editing) {
        const patch = partyPatch(editing, form);
        if (Object.keys(patch).length > 0) await commandClient.partyUpdate(editing.id, patch);
      } else {
        await commandClient.partyCreate(partyDraft(form));
      }
      closeForm();
      await load();
    } catch (e) {
      setError(errorText(e, t));
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    const p = deleting;
    setDeleting(null);
    if (!p) return;
    try {
      await commandClient.partyDelete(p.id);
      if (editing?.id === p.id) closeForm();
      await load();
    } catch (e) {
      setError(errorText(e, t));
    }
  };

  const field = (k: OptionalKey | "name", labelKey: string, placeholder?: string, type = "text") => (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-paper-dim">{t(labelKey)}</span>
      <input
        ref={k === "name" ? nameRef : undefined}
        className="input"
        type={type}
        value={form[k]}
        placeholder={placeholder}
        onChange={(e) => setForm((f) => ({ ...f, [k]: e.target.value }))}
      />
    </label>
  );

  return (
    <div className="flex flex-col gap-4">
      <header className="flex items-start gap-4">
        <div className="flex-1">
          <h2 className="text-lg font-semibold">{t("settings.contacts.title")}</h2>
          <p className="text-sm text-paper-dim">{t("settings.contacts.subtitle")}</p>
        </div>
        <button type="button" className="btn btn-primary" onClick={onNew}><Plus size={14} aria-hidden="true" />{t("settings.contacts.new")}</button>
      </header>
      {error && <p className="text-sm text-bad" role="alert">{error}</p>}
      {open && (
        <form
          className="card flex flex-col gap-3 p-5"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          {editing && <p className="text-sm font-semibold">{t("create.contacts.editing", { name: editing.name })}</p>}
          <div className="flex flex-col gap-1 text-sm">
            <span className="text-paper-dim">{t("settings.contacts.field.type")}</span>
            <div className="flex gap-2">
              {(["organization", "person"] as const).map((k) => (
                <button
                  key={k}
                  type="button"
                  aria-pressed={form.kind === k}
                  disabled={editing !== null && form.kind !== k}
                  className={`btn ${form.kind === k ? "btn-primary" : ""}`}
                  onClick={() => setForm((f) => ({ ...f, kind: k }))}
                >
                  {k === "organization" ? <Building2 size={14} aria-hidden="true" /> : <UserRound size={14} aria-hidden="true" />}
                  {t(`settings.contacts.kind.${k}`)}
                </button>
              ))}
            </div>
          </div>
          {field("name", "settings.contacts.field.name",
            t(form.kind === "organization" ? "settings.contacts.placeholder.orgName" : "settings.contacts.placeholder.personName"))}
          <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
            {form.kind === "organization" ? (
              <>
                {field("legal_name", "settings.contacts.field.legalName")}
                {field("domain", "settings.contacts.field.domain", t("settings.contacts.placeholder.domain"))}
              </>
            ) : (
              <>
                {field("title", "settings.contacts.field.title")}
                {field("email", "settings.contacts.field.email", undefined, "email")}
                {field("phone", "settings.contacts.field.phone", undefined, "tel")}
              </>
            )}
          </div>
          <p className="text-xs text-paper-faint">{t("settings.contacts.piiNote")}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="btn" onClick={closeForm}>{t("common.cancel")}</button>
            <button type="submit" className="btn btn-primary" disabled={saving || form.name.trim() === ""}>
              {t(editing ? "common.save" : "settings.contacts.create")}
            </button>
          </div>
        </form>
      )}
      {parties.length === 0 ? (
        <p className="text-sm text-paper-dim">{t("settings.contacts.empty")}</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {parties.map((p) => {
            const org = p.kind !== "person";
            const second = [p.domain, p.email, p.phone].map(text).filter((v) => v !== "").join(" · ")
              || t(org ? "settings.contacts.kind.organization" : "settings.contacts.kind.person");
            return (
              <li key={p.id} className="card flex items-center gap-3 p-4" data-testid="party-row">
                <span className="text-paper-dim">{org ? <Building2 size={18} aria-hidden="true" /> : <UserRound size={18} aria-hidden="true" />}</span>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-semibold">
                    {p.name}
                    {text(p.title) !== "" && <span className="font-normal text-paper-faint"> · {text(p.title)}</span>}
                  </div>
                  <div className="truncate text-xs text-paper-dim">{second}</div>
                </div>
                <button type="button" className="icon-btn" title={t("create.contacts.edit")} aria-label={t("create.contacts.edit")} onClick={() => edit(p)}>
                  <Pencil size={15} aria-hidden="true" />
                </button>
                <button type="button" className="icon-btn" title={t("settings.contacts.delete")} aria-label={t("settings.contacts.delete")} onClick={() => setDeleting(p)}>
                  <Trash2 size={15} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <ConfirmDialog
        open={deleting !== null}
        destructive
        title={t("create.contacts.deleteTitle")}
        body={t("settings.contacts.deleteConfirm")}
        confirmLabel={t("settings.contacts.delete")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void remove()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
