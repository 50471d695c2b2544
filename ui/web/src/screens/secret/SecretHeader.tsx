import { CopyPlus, Lock, ShieldAlert, Star, Trash2 } from "lucide-react";
import { Fragment } from "react";
import { useBreachCount } from "../../breach/useBreachCount";
import { KindIcon } from "../../catalog/KindIcon";
import { kindBadgeStyles } from "../../catalog/kinds";
import { useI18n, usePlural } from "../../i18n";
import { PURPOSE_ISOLATE } from "../../lib/bidi";
import type { SecretMeta } from "../../lib/types";

interface Props {
  secret: SecretMeta;
  favorite: boolean;
  onToggleFavorite: () => void;
  onDelete: () => void;
  onDuplicate?: () => void;
}

/** The name with a line-break opportunity after every "_", "." and "-". */
function breakable(name: string) {
  return name.split(/(?<=[_.-])/).map((part, i) => (
    <Fragment key={i}>{part}<wbr /></Fragment>
  ));
}

export function SecretHeader({ secret, favorite, onToggleFavorite, onDelete, onDuplicate }: Props) {
  const { t } = useI18n();
  const plural = usePlural();
  const badge = kindBadgeStyles(secret.kind);
  const breached = useBreachCount(secret.name);
  const favLabel = favorite ? t("secrets.workspace.item.unpin") : t("secrets.workspace.item.pin");
  return (
    <section className="secret-head-card card p-4">
      <div className="secret-head">
        <div className="secret-head-icon"><KindIcon kind={secret.kind} size={34} title={t(badge.labelKey)} /></div>
        <h1 className="secret-head-name break-words font-mono text-lg font-semibold" title={secret.name}>{breakable(secret.name)}</h1>
        <span className="secret-head-badge rounded px-1.5 py-0.5 text-[11px] font-medium" style={{ background: badge.bg, color: badge.fg }}>
          {t(badge.labelKey)}
        </span>
        <div className="secret-head-actions flex flex-none gap-1" data-tips-above>
          <button type="button" className="icon-btn" title={favLabel} aria-label={favLabel} aria-pressed={favorite} onClick={onToggleFavorite}>
            <Star size={16} className={favorite ? "fill-warn text-warn" : ""} aria-hidden="true" />
          </button>
          {onDuplicate && (
            <button type="button" className="icon-btn" title={t("model.duplicate.title")} aria-label={t("model.duplicate.title")} onClick={onDuplicate}>
              <CopyPlus size={16} aria-hidden="true" />
            </button>
          )}
          <button type="button" className="icon-btn" title={t("secrets.row.deleteTitle")} aria-label={t("secrets.row.deleteAria")} onClick={onDelete}>
            <Trash2 size={16} aria-hidden="true" />
          </button>
        </div>
      </div>
      {secret.purpose && <p className="mt-3 text-sm text-paper-dim"><span className={PURPOSE_ISOLATE}>{secret.purpose}</span></p>}
      {(secret.never_reveal || breached > 0) && (
        <div className="mt-3 flex flex-wrap gap-2">
          {secret.never_reveal && (
            <span className="inline-flex items-center gap-1 rounded bg-ink-700 px-2 py-0.5 text-xs" title={t("secrets.row.protectedTitle")}>
              <Lock size={12} aria-hidden="true" />{t("secrets.row.protected")}
            </span>
          )}
          {breached > 0 && (
            <span className="inline-flex items-center gap-1 rounded bg-bad/15 px-2 py-0.5 text-xs text-bad" title={plural("breach.badge.title", breached)}>
              <ShieldAlert size={12} aria-hidden="true" />{t("breach.badge")}
            </span>
          )}
        </div>
      )}
    </section>
  );
}
