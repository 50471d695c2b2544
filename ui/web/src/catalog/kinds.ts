import {
  Cloud, CreditCard, Database, FileCode, KeyRound, LogIn, ScrollText, Shield, StickyNote, Terminal, Ticket,
  UserRound, Webhook, Wifi, type LucideIcon,
} from "lucide-react";
import type { FieldKind, SecretKind } from "../lib/types";

export interface TemplateField {
  slug: string;
  kind: FieldKind;
  labelKey: string;
  optional: boolean;
}

export interface KindEntry {
  kind: SecretKind;
  icon: LucideIcon;
  titleKey: string;
  blurbKey: string;
  primary: { labelKey: string; multiline: boolean; strength?: boolean };
  fields: TemplateField[];
}

const f = (slug: string, kind: FieldKind, optional: boolean): TemplateField => ({
  slug, kind, labelKey: `secrets.field.${slug}`, optional,
});
const req = (slug: string, kind: FieldKind) => f(slug, kind, false);
const opt = (slug: string, kind: FieldKind) => f(slug, kind, true);

function entry(kind: SecretKind, icon: LucideIcon, primaryField: string, multiline: boolean, strength: boolean, fields: TemplateField[]): KindEntry {
  return {
    kind,
    icon,
    titleKey: `secrets.add.kind.${kind}`,
    blurbKey: `secrets.tpl.${kind}.blurb`,
    primary: strength ? { labelKey: `secrets.field.${primaryField}`, multiline, strength } : { labelKey: `secrets.field.${primaryField}`, multiline },
    fields,
  };
}

/** The secret kinds, in the order the add-secret form offers them. */
export const kindCatalog: readonly KindEntry[] = [
  entry("login", LogIn, "password", false, true, [req("username", "text"), opt("url", "url"), opt("otp", "totp"), opt("recovery_codes", "note")]),
  entry("password", KeyRound, "password", false, true, [opt("username", "text"), opt("url", "url")]),
  entry("api_key", Webhook, "api_secret", false, false, [opt("access_key_id", "text"), opt("endpoint", "url"), opt("account_id", "text")]),
  entry("token", Ticket, "token", false, false, [opt("url", "url")]),
  entry("database", Database, "password", false, true, [req("username", "text"), req("host", "text"), opt("port", "text"), opt("database", "text"), opt("url", "url")]),
  entry("cloud", Cloud, "secret_key", false, false, [req("access_key_id", "text"), opt("region", "text"), opt("account_id", "text"), opt("endpoint", "url")]),
  entry("credit_card", CreditCard, "card_number", false, false, [req("cardholder", "text"), req("cvv", "password"), req("expiration", "date"), opt("pin", "password")]),
  entry("ssh_key", Terminal, "private_key", true, false, [opt("public_key", "text"), opt("passphrase", "password"), opt("host", "text")]),
  entry("wifi", Wifi, "password", false, true, [req("ssid", "text"), opt("security", "text")]),
  entry("identity", UserRound, "full_name", false, false, [opt("email", "email"), opt("phone", "phone"), opt("address", "note")]),
  entry("cert", ScrollText, "cert", true, false, [opt("passphrase", "password")]),
  entry("secure_note", StickyNote, "note", true, false, []),
  entry("env", FileCode, "value", false, false, []),
  entry("generic", Shield, "value", false, false, []),
];

/** The catalogue entry of a kind; unknown kinds get the generic entry. */
export function kindTemplate(kind: string): KindEntry {
  return kindCatalog.find((k) => k.kind === kind) ?? kindCatalog[kindCatalog.length - 1];
}

export interface BadgeStyle {
  labelKey: string;
  bg: string;
  fg: string;
}

const tint = (colour: string, pct: number) => `color-mix(in srgb, ${colour} ${pct}%, transparent)`;
const hue = (bgHex: string, fgHex: string) => ({ bg: tint(bgHex, 22), fg: fgHex });

const badgeColours: Record<SecretKind, { bg: string; fg: string }> = {
  api_key: { bg: tint("var(--accent)", 18), fg: "var(--accent-soft)" },
  login: { bg: tint("var(--accent)", 18), fg: "var(--accent-soft)" },
  env: { bg: tint("var(--good)", 22), fg: "var(--good)" },
  ssh_key: { bg: tint("var(--warn)", 22), fg: "var(--warn)" },
  generic: { bg: tint("var(--ink-600)", 60), fg: "var(--paper-dim)" },
  secure_note: { bg: tint("var(--ink-600)", 60), fg: "var(--paper-dim)" },
  token: hue("#a78bfa", "#c4b5fd"),
  password: hue("#f472b6", "#f9a8d4"),
  cert: hue("#60a5fa", "#93c5fd"),
  database: hue("#34d399", "#6ee7b7"),
  cloud: hue("#38bdf8", "#7dd3fc"),
  credit_card: hue("#fbbf24", "#fcd34d"),
  identity: hue("#c084fc", "#d8b4fe"),
  wifi: hue("#22d3ee", "#67e8f9"),
};

/** Per kind: its short label key and its colours; unknown kinds get the generic style. */
export function kindBadgeStyles(kind: string): BadgeStyle {
  const known = (kind in badgeColours ? kind : "generic") as SecretKind;
  return { labelKey: `secrets.badge.kind.${known}`, ...badgeColours[known] };
}
