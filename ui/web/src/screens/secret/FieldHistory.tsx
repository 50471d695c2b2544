import { History } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { secretErrorMessage } from "../../lib/errors";
import type { SecretMeta } from "../../lib/types";
import { ConfirmDialog } from "../../widgets/ConfirmDialog";
import { formatDateTime } from "../../widgets/dates";

type Entry = { index: number; replaced_at: string; length: number };

interface Props {
  secret: SecretMeta;
  onChanged: () => Promise<void>;
  onError: (text: string | null) => void;
}

export function FieldHistory({ secret, onChanged, onError }: Props) {
  const { t, locale } = useI18n();
  const [open, setOpen] = useState(false);
  const [entries, setEntries] = useState<Entry[] | null>(null);
  const [asking, setAsking] = useState<Entry | null>(null);
  const [restoring, setRestoring] = useState(false);
  const request = useRef(0);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const load = useCallback(async () => {
    const id = ++request.current;
    setEntries(null);
    try {
      const list = await commandClient.secretHistoryList(secret.name);
      if (id === request.current) setEntries(list);
    } catch (e) {
      if (id !== request.current) return;
      setEntries([]);
      onErrorRef.current(secretErrorMessage(e, t));
    }
  }, [secret.name, t]);

  // Asked again on opening and whenever the secret changes while open.
  useEffect(() => {
    if (open) void load();
    else request.current++;
  }, [open, secret, load]);

  const restore = async () => {
    const entry = asking;
    setAsking(null);
    if (!entry) return;
    onError(null);
    setRestoring(true);
    try {
      await commandClient.secretHistoryRestore(secret.name, entry.index);
      await onChanged();
      await load();
    } catch (e) {
      onError(secretErrorMessage(e, t));
    } finally {
      setRestoring(false);
    }
  };

  return (
    <div className="mt-4">
      <button type="button" className="btn btn-ghost px-2 text-xs" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <History size={13} aria-hidden="true" />{t("model.history.title")}
      </button>
      {open && (
        <div className="mt-2 rounded-lg border border-ink-700 p-3 text-sm">
          <p className="text-xs text-paper-faint">{t("model.history.help")}</p>
          {entries === null ? (
            <p className="mt-2 text-paper-dim">{t("common.loading")}</p>
          ) : entries.length === 0 ? (
            <p className="mt-2 text-paper-dim">{t("model.history.empty")}</p>
          ) : (
            <ul className="mt-2 flex flex-col gap-1">
              {entries.map((e) => (
                <li key={e.index} className="flex items-center justify-between gap-2">
                  <span>{t("model.history.replacedAt", { date: formatDateTime(e.replaced_at, locale) })}</span>
                  <button type="button" className="btn h-7 px-2 text-xs" disabled={restoring} onClick={() => setAsking(e)}>
                    {t("model.history.restore")}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <ConfirmDialog
        open={asking !== null}
        title={t("model.history.confirmTitle")}
        body={t("model.history.confirmBody", { date: asking ? formatDateTime(asking.replaced_at, locale) : "" })}
        confirmLabel={t("model.history.restore")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void restore()}
        onCancel={() => setAsking(null)}
      />
    </div>
  );
}
