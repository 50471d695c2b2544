import type { LucideIcon } from "lucide-react";
import { NavLink } from "react-router-dom";

export interface NavItemProps {
  to: string;
  icon: LucideIcon;
  label: string;
  end?: boolean;
  badge?: number;
  badgeTitle?: string;
  dot?: boolean;
  dotTitle?: string;
}

export function badgeText(n: number): string {
  return n > 99 ? "99+" : String(n);
}

export function NavItem({ to, icon: Icon, label, end, badge, badgeTitle, dot, dotTitle }: NavItemProps) {
  const showBadge = badge !== undefined && badge > 0;
  return (
    <NavLink
      to={to}
      end={end}
      title={label}
      aria-label={showBadge ? `${label} (${badge})` : label}
      className={({ isActive }) => `nav-item${isActive ? " is-active" : ""}`}
    >
      <Icon size={17} className="flex-none" aria-hidden="true" />
      <span className="nav-label truncate">{label}</span>
      {showBadge ? (
        <span className="nav-badge" title={badgeTitle}>{badgeText(badge)}</span>
      ) : dot ? (
        <span className="nav-dot" title={dotTitle} />
      ) : null}
    </NavLink>
  );
}
