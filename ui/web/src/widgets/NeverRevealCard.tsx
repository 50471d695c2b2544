import { Bot, EyeOff, FingerprintPattern, Shield } from "lucide-react";
import { useI18n } from "../i18n";

export function NeverRevealCard({ variant = "card", timeoutSeconds = 15 }: { variant?: "card" | "compact" | "mini"; timeoutSeconds?: number }) {
  const { t } = useI18n();
  const seconds = timeoutSeconds;
  if (variant === "mini") {
    return (
      <p className="flex items-center gap-1.5 text-[11px] text-paper-faint">
        <Shield size={12} className="flex-none text-accent" aria-hidden="true" />
        <span>{t("nrc.mini", { seconds })}</span>
      </p>
    );
  }
  if (variant === "compact") {
    return (
      <aside className="rounded-lg border border-ink-700 bg-ink-900 p-3 text-sm" role="note" aria-label={t("nrc.compact.aria")}>
        <div className="flex items-center gap-1.5 font-medium">
          <Shield size={14} className="text-accent" aria-hidden="true" />
          {t("nrc.compact.title")}
        </div>
        <ul className="mt-1.5 flex flex-col gap-1 text-paper-dim">
          <li className="flex items-start gap-1.5"><FingerprintPattern size={13} className="mt-0.5 flex-none" aria-hidden="true" />{t("nrc.compact.touchId")}</li>
          <li className="flex items-start gap-1.5"><EyeOff size={13} className="mt-0.5 flex-none" aria-hidden="true" />{t("nrc.compact.autoHide", { seconds })}</li>
          <li className="flex items-start gap-1.5"><Bot size={13} className="mt-0.5 flex-none" aria-hidden="true" />{t("nrc.compact.mcp")}</li>
        </ul>
      </aside>
    );
  }
  const columns = [
    { icon: FingerprintPattern, title: t("nrc.card.touchId.title"), body: t("nrc.card.touchId.body") },
    { icon: EyeOff, title: t("nrc.card.autoHide.title", { seconds }), body: t("nrc.card.autoHide.body", { seconds }) },
    { icon: Bot, title: t("nrc.card.mcp.title"), body: t("nrc.card.mcp.body") },
  ];
  return (
    <section className="card p-5" aria-labelledby="never-reveal-heading">
      <h2 id="never-reveal-heading" className="flex items-center gap-2 font-semibold">
        <Shield size={16} className="text-accent" aria-hidden="true" />
        {t("nrc.card.title")}
      </h2>
      <div className="mt-4 grid grid-cols-1 gap-4 md:grid-cols-3">
        {columns.map(({ icon: Icon, title, body }) => (
          <div key={title}>
            <Icon size={18} className="text-accent" aria-hidden="true" />
            <h3 className="mt-2 text-sm font-medium">{title}</h3>
            <p className="mt-1 text-sm text-paper-dim">{body}</p>
          </div>
        ))}
      </div>
    </section>
  );
}
