import { useRef, useState, type FormEvent } from "react";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { secretErrorMessage } from "../../lib/errors";
import type { FieldKind, SecretMeta } from "../../lib/types";
import { typedAs } from "../../widgets/typedAs";
import { fieldKindOrder, maskedKinds, normalizeSlug, slugFromLabel } from "./fieldDrafts";

const typedSlug = typedAs(normalizeSlug);

export interface AddSeed {
  slug: string;
  kind: string;
  label: string;
}

interface Props {
  secret: SecretMeta;
  seed: AddSeed | null;
  busy: boolean;
  setBusy: (b: boolean) => void;
  onDone: () => void;
  onCancel: () => void;
  onError: (text: string | null) => void;
}

export function FieldAddForm({ secret, seed, busy, setBusy, onDone, onCancel, onError }: Props) {
  const { t } = useI18n();
  const [label, setLabel] = useState(seed?.label ?? "");
  const [slug, setSlug] = useState(seed ? normalizeSlug(seed.slug) : "");
  // The identifier follows the label as it is typed, until the person types
  // an identifier of their own.
  const [ownSlug, setOwnSlug] = useState(seed !== null);
  // Entered while it still follows the label, the identifier is selected
  // whole, by a click as by Tab, so that what the person types replaces it
  // instead of landing after it.
  const selectOnMouseUp = useRef(false);
  const [kind, setKind] = useState<string>(seed?.kind ?? "password");
  const [value, setValue] = useState("");
  const id = slug.trim();
  const taken = id !== "" && (secret.fields ?? []).some((f) => f.name === id);
  const canAdd = id !== "" && value !== "" && !taken && !busy;

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!canAdd) return;
    const sent = value;
    setValue("");
    setBusy(true);
    try {
      const trimmed = label.trim();
      await commandClient.setSecretField({ name: secret.name, field: id, kind: kind as FieldKind, label: trimmed === "" ? null : trimmed, value: sent });
      setBusy(false);
      onDone();
    } catch (err) {
      setBusy(false);
      onError(secretErrorMessage(err, t));
    }
  };

  return (
    <form className="@container mt-3 flex flex-col gap-3 rounded-lg border border-ink-700 p-3" onSubmit={submit}>
      {/* Side by side only where the form itself is wide enough (not in the side panel). */}
      <div className="grid grid-cols-1 gap-3 @lg:grid-cols-3">
        <label className="flex flex-col gap-1 text-xs text-paper-dim">
          {t("secrets.fields.labelLabel")}
          <input className="input" maxLength={128} placeholder={t("secrets.fields.labelPlaceholder")} value={label} autoFocus={seed === null}
            onChange={(e) => {
              setLabel(e.target.value);
              if (!ownSlug) setSlug(slugFromLabel(e.target.value));
            }} />
        </label>
        <label className="flex flex-col gap-1 text-xs text-paper-dim">
          {t("secrets.fields.slugLabel")}
          <input className="input font-mono" placeholder={t("secrets.fields.namePlaceholder")} value={slug}
            spellCheck={false} ref={typedSlug}
            onMouseDown={(e) => {
              // The click that focuses the field would put the caret where it
              // lands on its release, undoing the selection below.
              selectOnMouseUp.current = !ownSlug && document.activeElement !== e.currentTarget;
            }}
            onFocus={(e) => {
              if (!ownSlug && e.currentTarget.value !== "") e.currentTarget.select();
            }}
            onMouseUp={(e) => {
              if (selectOnMouseUp.current) e.preventDefault();
              selectOnMouseUp.current = false;
            }}
            onChange={(e) => {
              setOwnSlug(true);
              setSlug(normalizeSlug(e.target.value));
            }} />
        </label>
        <label className="flex flex-col gap-1 text-xs text-paper-dim">
          {t("secrets.fields.kindLabel")}
          <select className="input" value={kind} onChange={(e) => setKind(e.target.value)}>
            {fieldKindOrder.map((k) => <option key={k} value={k}>{t(`secrets.fieldKind.${k}`)}</option>)}
          </select>
        </label>
      </div>
      <label className="flex flex-col gap-1 text-xs text-paper-dim">
        {t("secrets.fields.value")}
        <input className="input font-mono" type={maskedKinds.has(kind) ? "password" : "text"} value={value} autoFocus={seed !== null}
          autoComplete="off" spellCheck={false} onChange={(e) => setValue(e.target.value)} />
      </label>
      {kind === "totp" && <p className="text-xs text-paper-faint">{t("secrets.fields.totpHelp")}</p>}
      {taken && <p className="text-xs text-bad" role="alert">{t("secrets.fields.nameTaken")}</p>}
      <div className="flex justify-end gap-2">
        <button type="button" className="btn" onClick={onCancel}>{t("common.cancel")}</button>
        <button type="submit" className="btn btn-primary" disabled={!canAdd}>{busy ? t("common.saving") : t("secrets.fields.add")}</button>
      </div>
    </form>
  );
}
