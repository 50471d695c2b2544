import { useState, type FormEvent } from "react";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { secretErrorMessage } from "../../lib/errors";
import type { SecretMeta } from "../../lib/types";
import { GeneratorPanel } from "../addSecret/parts";
import type { GeneratorOptions } from "../addSecret/rules";
import { generatableKinds } from "./fieldDrafts";

interface Props {
  secret: SecretMeta;
  multiline: boolean;
  busy: boolean;
  setBusy: (b: boolean) => void;
  onDone: () => void;
  onCancel: () => void;
  onError: (text: string | null) => void;
}

export function ValueReplaceForm({ secret, multiline, busy, setBusy, onDone, onCancel, onError }: Props) {
  const { t } = useI18n();
  const [value, setValue] = useState("");
  const [confirm, setConfirm] = useState("");
  const [generating, setGenerating] = useState(false);
  const [options, setOptions] = useState<Partial<GeneratorOptions>>({ length: 24 });
  const mismatch = confirm !== "" && confirm !== value;
  const canSave = value !== "" && value === confirm && !busy;
  const canGenerate = generatableKinds.has(secret.kind);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
      setValue("");
      setConfirm("");
      setBusy(false);
      onDone();
    } catch (err) {
      setBusy(false);
      onError(secretErrorMessage(err, t));
    }
  };

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSave) return;
    void run(() => commandClient.updateSecretValue(secret.name, value));
  };

  const cancel = () => {
    setValue("");
    setConfirm("");
    onCancel();
  };

  if (generating) {
    return (
      <div className="mt-3 flex flex-col gap-3 rounded-lg border border-ink-700 p-3">
        <p className="text-xs text-paper-dim">{t("secrets.value.generateHelp")}</p>
        <GeneratorPanel options={options} onChange={setOptions} />
        <div className="flex justify-end gap-2">
          <button type="button" className="btn" onClick={() => setGenerating(false)}>{t("secrets.value.typeInstead")}</button>
          <button type="button" className="btn" onClick={cancel}>{t("common.cancel")}</button>
          <button type="button" className="btn btn-primary" disabled={busy}
            onClick={() => void run(() => commandClient.generateAndReplaceSecretValue(secret.name, options))}>
            {busy ? t("common.saving") : t("secrets.value.generateSave")}
          </button>
        </div>
      </div>
    );
  }

  return (
    <form className="mt-3 flex flex-col gap-3 rounded-lg border border-ink-700 p-3" onSubmit={submit}>
      <p className="text-xs text-paper-dim">{t("secrets.value.help")}</p>
      <label className="flex flex-col gap-1 text-xs text-paper-dim">
        {t("secrets.value.new")}
        {multiline ? (
          <textarea className="input font-mono" rows={5} autoFocus value={value} spellCheck={false} onChange={(e) => setValue(e.target.value)} />
        ) : (
          <input className="input font-mono" type="password" autoFocus autoComplete="new-password" value={value} onChange={(e) => setValue(e.target.value)} />
        )}
      </label>
      <label className="flex flex-col gap-1 text-xs text-paper-dim">
        {t("secrets.value.confirm")}
        {multiline ? (
          <textarea className="input font-mono" rows={5} value={confirm} spellCheck={false} onChange={(e) => setConfirm(e.target.value)} />
        ) : (
          <input className="input font-mono" type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
        )}
      </label>
      {mismatch && <p className="text-xs text-bad" role="alert">{t("secrets.value.mismatch")}</p>}
      <div className="flex flex-wrap justify-end gap-2">
        {canGenerate && (
          <button type="button" className="btn btn-ghost mr-auto" onClick={() => setGenerating(true)}>{t("secrets.value.generateInstead")}</button>
        )}
        <button type="button" className="btn" onClick={cancel}>{t("common.cancel")}</button>
        <button type="submit" className="btn btn-primary" disabled={!canSave}>{busy ? t("common.saving") : t("secrets.value.save")}</button>
      </div>
    </form>
  );
}
