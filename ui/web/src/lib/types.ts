// The records that commands hand the front end, as far as the screens read them.

export type SecretKind =
  | "api_key" | "password" | "token" | "env" | "ssh_key" | "cert" | "generic"
  | "login" | "database" | "cloud" | "credit_card" | "identity" | "wifi" | "secure_note";
export type FieldKind = "text" | "password" | "otp" | "url" | "note" | "totp" | "email" | "phone" | "date";
export type SecretEnv = "dev" | "staging" | "prod";
export type SecretTier = "free" | "test" | "paid";
export type ApprovalMode = "always" | "ask" | "never";
export type UnlockMethodArg = "biometric" | "keystore" | "interactive";

export interface RotationSchedule {
  interval_days: number;
  last_rotated_at?: string | null;
  next_due_at?: string | null;
  days_remaining?: number | null;
}

export interface UsageRef {
  platform: string;
  project_name?: string | null;
  project_id?: string | null;
  url?: string | null;
  env?: string | null;
  first_seen?: string | null;
  last_seen?: string | null;
}

export interface SecretInventory {
  provider?: string;
  provider_account?: string;
  client?: string;
  project?: string;
  dashboard_url?: string;
  runbook_url?: string;
  owner?: string;
  usages?: UsageRef[];
  links?: { label: string; url: string }[];
  party_links?: { party_id: string; role: string; primary: boolean; linked_at?: string | null }[];
  project_ids?: string[];
}

export interface SecretFieldMeta {
  name: string;
  kind: FieldKind | string;
  label?: string | null;
  order?: number;
}

export interface SecretMeta {
  name: string;
  kind: SecretKind | string;
  scope?: string | null;
  created_at?: string | null;
  last_used_at?: string | null;
  purpose?: string | null;
  tags?: string[];
  notes?: string | null;
  env?: SecretEnv | string | null;
  tier?: SecretTier | string | null;
  rotation?: RotationSchedule | null;
  deleted_at?: string | null;
  purge_after?: string | null;
  never_reveal?: boolean;
  approval?: ApprovalMode | string;
  allowed_paths?: string[];
  inventory?: SecretInventory;
  fields?: SecretFieldMeta[];
  expires_at?: string | null;
  pinned?: boolean;
}

export interface SecretStats {
  last_7d: { ok: number; denied: number; error: number };
  last_30d: { ok: number; denied: number; error: number };
  by_tool_30d: { tool: string; count: number }[];
  last_resolved_at?: string | null;
  last_revealed_at?: string | null;
}

export interface VaultStatus {
  protocol_version: number;
  unlocked: boolean;
  vault_path: string;
  daemon_reachable: boolean;
  outdated_daemon: boolean;
}

export interface BiometricCapability {
  available: boolean;
  kind: "biometrics" | "passcode" | "none" | string;
  reason: string | null;
}

export interface AuditEntry {
  ts: string;
  tool: string;
  secret_name?: string | null;
  actor?: string | null;
  outcome: string;
  [key: string]: unknown;
}

export interface PendingApproval {
  id: string;
  name: string;
  session_id: string;
  cwd?: string | null;
  reason?: string | null;
  requested_at: string;
}

export interface PendingReveal {
  id: string;
  name: string;
  reason?: string | null;
  requested_at: string;
}

export interface GrantInfo {
  name: string;
  session_scoped: boolean;
  expires_in_secs?: number | null;
  remaining_uses?: number | null;
}

export interface RevealAnswer {
  value: string | null;
  clipboard_change_count: number | null;
  totp_period: number | null;
  totp_expires_at: number | null;
  otp_live_until: number | null;
}

export interface SyncStatus {
  paired: boolean;
  repo_id?: string | null;
  device_id?: string | null;
  paired_at?: string | null;
  relay_url?: string | null;
  bearer_set?: boolean;
}

export interface UpdateCheck {
  current: string;
  latest: string | null;
  update_available: boolean;
  url?: string | null;
  checked: boolean;
}

export interface Finding {
  confidence?: "high" | "medium" | "low" | string;
  [key: string]: unknown;
}

export interface HealthScan {
  checked: number;
  findings: Finding[];
}

export interface UserConfig {
  screen_record_block: boolean;
  idle_lock_secs: number;
  otp_live_window_secs: number;
  breach_check_enabled: boolean;
}

export interface Space {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface Project {
  id: string;
  name: string;
  status?: "active" | "archived" | string;
  [key: string]: unknown;
}
export interface Party {
  id: string;
  name: string;
  [key: string]: unknown;
}

/** Records passed through unchanged to the daemon (drafts, patches, plan rows). */
export type JsonRecord = Record<string, unknown>;
