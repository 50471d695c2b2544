// How a space's icon and colour are drawn everywhere in the workspace.
import { Box, Building2, CodeXml, FlaskConical, Moon, Server, User, Wallet, type LucideIcon } from "lucide-react";
import type { Space } from "../lib/types";

export const SPACE_ICONS = ["box", "building", "person", "code", "server", "wallet", "flask", "moon"] as const;
export type SpaceIconName = (typeof SPACE_ICONS)[number];
export const SPACE_COLORS = ["neutral", "sky", "moss", "amber", "rust", "iris"] as const;
export type SpaceColorName = (typeof SPACE_COLORS)[number];
export const ANCHOR_KINDS = ["manual", "party", "project", "filter"] as const;
export type AnchorKind = (typeof ANCHOR_KINDS)[number];

export const spaceIconComponent: Record<SpaceIconName, LucideIcon> = {
  box: Box, building: Building2, person: User, code: CodeXml, server: Server, wallet: Wallet, flask: FlaskConical, moon: Moon,
};

export const spaceColorVar: Record<SpaceColorName, string> = {
  neutral: "var(--color-accent)", sky: "var(--color-sky)", moss: "var(--color-good)",
  amber: "var(--color-warn)", rust: "var(--color-bad)", iris: "var(--color-iris)",
};

export interface FilterRule {
  provider?: string | null;
  project?: string | null;
  client?: string | null;
  env?: string | null;
  tier?: string | null;
}

export type SpaceAnchor =
  | { kind: "manual" }
  | { kind: "party"; party_id: string }
  | { kind: "project"; project_id: string }
  | { kind: "filter"; rule: FilterRule };

/** A stored space with the wire fields the workspace reads. */
export interface SpaceRecord extends Space {
  icon?: string;
  color?: string;
  order?: number;
  anchor?: SpaceAnchor;
  include?: string[];
  confidential?: boolean;
}

export function spaceIconName(v: unknown): SpaceIconName {
  return (SPACE_ICONS as readonly unknown[]).includes(v) ? (v as SpaceIconName) : "box";
}

export function spaceColorName(v: unknown): SpaceColorName {
  return (SPACE_COLORS as readonly unknown[]).includes(v) ? (v as SpaceColorName) : "neutral";
}

export const asSpaceRecord = (s: Space): SpaceRecord => s as SpaceRecord;
