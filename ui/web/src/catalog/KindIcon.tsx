import { memo } from "react";
import { findProvider, providerInitials, slugHue } from "./providers";
import { kindBadgeStyles, kindTemplate } from "./kinds";

// Memoised: long lists render it again with the same kind on every update.
export const KindIcon = memo(function KindIcon({ kind, size = 28, title }: { kind: string; size?: number; title?: string }) {
  const style = kindBadgeStyles(kind);
  const Icon = kindTemplate(kind).icon;
  return (
    <span
      className="inline-flex flex-none items-center justify-center rounded-lg"
      style={{ width: size, height: size, background: style.bg, color: style.fg }}
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
      title={title}
    >
      <Icon size={Math.round(size * 0.52)} aria-hidden="true" />
    </span>
  );
});

export function ProviderAvatar({ slug, size = 18 }: { slug: string | null | undefined; size?: number }) {
  const s = (slug ?? "").trim();
  const hue = s ? findProvider(s)?.hue ?? slugHue(s) : 210;
  const text = s ? providerInitials(s) : "·";
  return (
    <span
      className="inline-flex flex-none items-center justify-center font-bold leading-none"
      style={{
        width: size,
        height: size,
        borderRadius: Math.round(size * 0.28),
        fontSize: Math.round(size * 0.42),
        background: `hsl(${hue} 45% 26%)`,
        color: `hsl(${hue} 80% 82%)`,
      }}
      aria-hidden="true"
    >
      {text}
    </span>
  );
}
