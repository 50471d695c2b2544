// The import card on a page of its own; the card shows only while the vault
// is unlocked.
import { useTranslate } from "../i18n";
import { useReallyLocked } from "../vault/VaultStatusProvider";
import { ImportCard } from "./ImportCard";

export function ImportPage() {
  const t = useTranslate();
  const locked = useReallyLocked();
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-4">
      {locked ? <p className="text-paper-dim">{t("settings.backup.lockedError")}</p> : <ImportCard />}
    </div>
  );
}
