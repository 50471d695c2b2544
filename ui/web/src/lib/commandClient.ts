// One asynchronous function per application command. Every screen reaches the
// shell through these functions; a rejection passes the shell's error value
// through unchanged (the error object {code, kind, message}, or a plain text).
import { invoke } from "../shell/bridge";
import type {
  ApprovalMode, AuditEntry, BiometricCapability, FieldKind, Finding, GrantInfo, HealthScan,
  JsonRecord, Party, PendingApproval, PendingReveal, Project, RevealAnswer, SecretEnv, SecretKind,
  SecretMeta, SecretStats, SecretTier, Space, SyncStatus, UnlockMethodArg, UpdateCheck, UserConfig,
  VaultStatus,
} from "./types";

type Args = Record<string, unknown>;

function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invoke<T>(cmd, args);
}

// Reads that several parts of a page poll at the same pace (the frame's
// badge and the screen that lists the same requests) come due in the same
// round of the page's polls: a read asked for again within that task shares
// the answer of the first instead of asking again. A read asked for later (a
// reload after a decision) asks anew. The answer is frozen, as callers share
// it.
const thisTask = new Map<string, Promise<unknown>>();

// An answer's arrays, its own and those of its keys, frozen: what callers share.
function frozen<T>(v: T): T {
  if (Array.isArray(v)) return Object.freeze(v) as T;
  if (v !== null && typeof v === "object") {
    for (const x of Object.values(v)) if (Array.isArray(x)) Object.freeze(x);
    return Object.freeze(v);
  }
  return v;
}

function sharedRead<T>(cmd: string): Promise<T> {
  const asked = thisTask.get(cmd);
  if (asked) return asked as Promise<T>;
  const p = call<T>(cmd).then(frozen);
  thisTask.set(cmd, p);
  queueMicrotask(() => thisTask.delete(cmd));
  return p;
}

/** For commands whose result no screen uses: resolves with nothing. */
async function run(cmd: string, args: Args = {}): Promise<void> {
  await invoke(cmd, args);
}

const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

/** A value with its clear flag: a text sets, null clears, absent keeps. */
function withClear(v: string | null | undefined): [string | null, boolean] {
  if (v === undefined) return [null, false];
  if (v === null) return [null, true];
  return [v, false];
}

// The last list of secrets each scope was answered with, with the shell's
// digest of it. A poll of a vault that did not change is then answered with
// "unchanged" in a few bytes, and every caller gets the very array it had:
// the list does not cross from the shell again, nor is it parsed, compared
// and collected in the page, every ten seconds of every screen that polls it.
// The array is frozen: callers share it and derive their own copies.
const heldLists = new Map<string, { digest: string; list: SecretMeta[] }>();

type ListAnswer = SecretMeta[] | { digest: string; secrets?: SecretMeta[]; unchanged?: boolean };

async function listSecrets(scope: string | null): Promise<SecretMeta[]> {
  const key = JSON.stringify(scope);
  for (;;) {
    const held = heldLists.get(key);
    let answer: ListAnswer;
    try {
      answer = await call<ListAnswer>("list_secrets", { scope, withDigest: true, known: held?.digest ?? null });
    } catch (e) {
      // Locked, or no daemon: what was held is not the vault's list any more.
      heldLists.delete(key);
      throw e;
    }
    // A shell that answers with the plain list keeps nothing.
    if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return answer as SecretMeta[];
    if (answer.unchanged === true) {
      const now = heldLists.get(key);
      if (now && now.digest === answer.digest) return now.list;
      // Let go meanwhile (a lock, a failed call): ask for the list itself.
      continue;
    }
    const list = Object.freeze(answer.secrets ?? []) as SecretMeta[];
    heldLists.set(key, { digest: answer.digest, list });
    return list;
  }
}

/** Lets go of the lists held for polls: the vault was locked. */
export function forgetHeldLists(): void {
  heldLists.clear();
}

export interface GeneratorSpec {
  style?: string | null;
  length?: number | null;
  lowercase?: boolean | null;
  uppercase?: boolean | null;
  digits?: boolean | null;
  symbols?: boolean | null;
  words?: number | null;
}

export interface NewFieldDraft {
  slug: string;
  kind: FieldKind | string;
  label?: string | null;
  value: string;
}

export interface CreateMetadata {
  tags?: string[];
  notes?: string | null;
  env?: SecretEnv | null;
  tier?: SecretTier | null;
  provider?: string | null;
  client?: string | null;
  project?: string | null;
  rotation_days?: number | null;
  space_id?: string | null;
}

export interface AddSecretDraft {
  name: string;
  kind: SecretKind | string;
  scope?: string | null;
  purpose?: string | null;
  value?: string | null;
  gen?: GeneratorSpec | null;
  fields: NewFieldDraft[];
  neverReveal: boolean;
  metadata?: CreateMetadata | null;
}

function generatorArgs(spec: GeneratorSpec | null | undefined): Args {
  const s = spec ?? {};
  return {
    length: orNull(s.length),
    lowercase: orNull(s.lowercase),
    uppercase: orNull(s.uppercase),
    digits: orNull(s.digits),
    symbols: orNull(s.symbols),
    style: orNull(s.style),
    words: orNull(s.words),
  };
}

export const commandClient = {
  // Windows and the shell.
  openSecretInMain: (name: string) => run("open_secret_in_main", { name }),
  popoverHide: () => run("popover_hide"),
  quickAccessHide: () => run("quick_access_hide"),
  quickAccessShortcutStatus: () => call<string | null>("quick_access_shortcut_status"),
  quickAccessToggle: () => run("quick_access_toggle"),
  quitApp: () => run("quit_app"),
  setBlurHideSuspended: (suspended: boolean) => run("set_blur_hide_suspended", { suspended }),
  shouldLaunchOnboarding: () => call<boolean>("should_launch_onboarding"),
  showMainWindowCmd: () => run("show_main_window_cmd"),

  // Local security services and health.
  authenticateWithTouchid: (reason: string) => call<boolean>("authenticate_with_touchid", { reason }),
  biometricsCapability: () => call<BiometricCapability>("biometrics_capability"),
  breachCheck: (names?: string[] | null) =>
    call<{ results: { name: string; field: string | null; pwned_count: number }[]; failed: unknown; checked_at: string }>(
      "breach_check", { names: orNull(names) }),
  breachLast: () => call<{ checked_at: string | null; pwned: Record<string, number> | unknown }>("breach_last"),
  clearClipboardIfOurs: (expectedChangeCount: number) => run("clear_clipboard_if_ours", { expectedChangeCount }),
  otpLiveStop: () => call<null>("otp_live_stop"),
  screenCaptureState: () => call<"capturing" | "idle" | "unknown">("screen_capture_state"),
  secretHealthApply: (finding: Finding) => call<number>("secret_health_apply", { finding }),
  // The frame's badge and the health screen scan in the same round.
  secretHealthScan: () => sharedRead<HealthScan>("secret_health_scan"),
  secretStrengthReport: () => call<{ checked: number; entries: JsonRecord[] }>("secret_strength_report"),

  // Secrets.
  addSecret: (a: { name: string; kind: string; scope?: string | null; purpose?: string | null; value: string; neverReveal: boolean }) =>
    run("add_secret", {
      name: a.name, kind: a.kind, scope: orNull(a.scope), purpose: orNull(a.purpose), value: a.value, neverReveal: a.neverReveal,
    }),
  addSecretWithFields: (d: AddSecretDraft) =>
    run("add_secret_with_fields", {
      name: d.name,
      kind: d.kind,
      scope: orNull(d.scope),
      purpose: orNull(d.purpose),
      value: d.gen ? null : orNull(d.value),
      generate: d.gen ? {
        style: orNull(d.gen.style), length: orNull(d.gen.length), lowercase: orNull(d.gen.lowercase),
        uppercase: orNull(d.gen.uppercase), digits: orNull(d.gen.digits), symbols: orNull(d.gen.symbols),
        words: orNull(d.gen.words),
      } : null,
      fields: d.fields.map((f) => ({ slug: f.slug, kind: f.kind, label: orNull(f.label), value: f.value })),
      neverReveal: d.neverReveal,
      metadata: orNull(d.metadata),
    }),
  describeSecret: (name: string) => call<{ secret: SecretMeta; stats: SecretStats }>("describe_secret", { name }),
  duplicateSecret: (name: string, newName: string) => call<SecretMeta>("duplicate_secret", { name, newName }),
  editSecretBasics: (r: { name: string; purpose?: string | null; scope?: string | null }) => {
    const [purpose, clearPurpose] = withClear(r.purpose);
    const [scope, clearScope] = withClear(r.scope);
    return call<SecretMeta>("edit_secret_basics", { name: r.name, purpose, clearPurpose, scope, clearScope });
  },
  editSecretField: (r: { name: string; field: string; newName?: string | null; newKind?: FieldKind | null; newLabel?: string | null; clearLabel?: boolean }) =>
    call<SecretMeta>("edit_secret_field", {
      name: r.name, field: r.field, newName: orNull(r.newName), newKind: orNull(r.newKind),
      newLabel: orNull(r.newLabel), clearLabel: r.clearLabel === true,
    }),
  fieldTemplate: (kind: SecretKind, have: string[]) =>
    call<{ primary_label_key: string; primary_multiline: boolean; fields: JsonRecord[]; missing_required: string[] }>(
      "field_template", { kind, have }),
  generateAndAddSecret: (a: { name: string; kind: string; scope?: string | null; purpose?: string | null; neverReveal: boolean } & GeneratorSpec) =>
    run("generate_and_add_secret", {
      name: a.name, kind: a.kind, scope: orNull(a.scope), purpose: orNull(a.purpose), neverReveal: a.neverReveal,
      ...generatorArgs(a),
    }),
  generateAndReplaceSecretValue: (name: string, spec?: GeneratorSpec | null) =>
    run("generate_and_replace_secret_value", { name, ...generatorArgs(spec) }),
  listDeletedSecrets: () => call<SecretMeta[]>("list_deleted_secrets"),
  listSecrets: (scope: string | null = null) => listSecrets(scope),
  purgeSecret: (name: string, confirmedName: string, reason: string) => run("purge_secret", { name, confirmedName, reason }),
  removeSecretField: (name: string, field: string) => call<SecretMeta>("remove_secret_field", { name, field }),
  reorderSecretFields: (name: string, order: string[]) => call<SecretMeta>("reorder_secret_fields", { name, order }),
  restoreSecret: (name: string) => run("restore_secret", { name }),
  revealSecret: (name: string, reason: string, copyToClipboard: boolean, acknowledgedScreenCapture = false,
    field: string | null = null, liveOnly = false) =>
    call<RevealAnswer>("reveal_secret", { name, reason, copyToClipboard, acknowledgedScreenCapture, field, liveOnly }),
  secretHistoryList: (name: string) => call<{ index: number; replaced_at: string; length: number }[]>("secret_history_list", { name }),
  secretHistoryRestore: (name: string, index: number) => call<SecretMeta>("secret_history_restore", { name, index }),
  secretMergeField: (r: { source: string; sourceField?: string | null; target: string; field: string; kind: FieldKind; label?: string | null; consume?: boolean }) =>
    call<SecretMeta>("secret_merge_field", {
      source: r.source, sourceField: orNull(r.sourceField), target: r.target, field: r.field, kind: r.kind,
      label: orNull(r.label), consume: r.consume ?? false,
    }),
  secretRetype: (name: string, kind: SecretKind) => call<SecretMeta>("secret_retype", { name, kind }),
  setNeverReveal: (name: string, value: boolean) => call<SecretMeta>("set_never_reveal", { name, value }),
  setSecretExpiry: (name: string, expiresAt: string | null) => call<SecretMeta>("set_secret_expiry", { name, expiresAt }),
  setSecretField: (r: { name: string; field: string; kind: FieldKind; label?: string | null; value: string }) =>
    call<SecretMeta>("set_secret_field", { name: r.name, field: r.field, kind: r.kind, label: orNull(r.label), value: r.value }),
  setSecretPinned: (name: string, pinned: boolean) => call<SecretMeta>("set_secret_pinned", { name, pinned }),
  softDeleteSecret: (name: string) => run("soft_delete_secret", { name }),
  unlockMethodStatus: () =>
    call<{ configured_mode: string; configured_biometric: boolean | null; keystore_entry_present: boolean | null; biometric_available: boolean; os: string }>(
      "unlock_method_status"),
  updateSecretMetadata: (r: { name: string; add?: string[]; remove?: string[]; notes?: string | null; env?: SecretEnv | null; tier?: SecretTier | null }) => {
    const [notes, clearNotes] = withClear(r.notes);
    const [env, clearEnv] = withClear(r.env);
    const [tier, clearTier] = withClear(r.tier);
    return call<SecretMeta>("update_secret_metadata", {
      name: r.name, addTags: r.add ?? [], removeTags: r.remove ?? [], notes, clearNotes, env, clearEnv, tier, clearTier,
    });
  },
  updateSecretValue: (name: string, value: string) => run("update_secret_value", { name, value }),
  vaultLock: () => run("vault_lock"),
  vaultStatus: () => call<VaultStatus>("vault_status"),
  vaultUnlock: (passphrase: string | null, useTouchid: boolean) => run("vault_unlock", { passphrase, useTouchid }),

  // Organisation.
  approvalDecide: (r: { requestId: string; approve: boolean; ttlSecs?: number | null; once?: boolean }) =>
    run("approval_decide", { requestId: r.requestId, approve: r.approve, ttlSecs: orNull(r.ttlSecs), once: r.once ?? false }),
  auditLog: (limit = 50, offset = 0) => call<AuditEntry[]>("audit_log", { limit, offset }),
  exportAudit: (format: "json" | "csv" | string, dest: string, limit = 10000) => call<number>("export_audit", { format, dest, limit }),
  listGrants: () => call<GrantInfo[]>("list_grants"),
  partyCreate: (draft: JsonRecord) => call<Party>("party_create", { draft }),
  partyDelete: (id: string) => run("party_delete", { id }),
  partyDescribe: (id: string) => call<Party>("party_describe", { id }),
  partyList: () => call<Party[]>("party_list"),
  partyUpdate: (id: string, patch: JsonRecord) => call<Party>("party_update", { id, patch }),
  pendingApprovals: () => sharedRead<PendingApproval[]>("pending_approvals"),
  pendingRevealRequests: () => sharedRead<PendingReveal[]>("pending_reveal_requests"),
  projectCreate: (draft: JsonRecord) => call<Project>("project_create", { draft }),
  projectDelete: (id: string) => run("project_delete", { id }),
  projectDescribe: (id: string) => call<Project>("project_describe", { id }),
  projectList: () => call<Project[]>("project_list"),
  projectUpdate: (id: string, patch: JsonRecord) => call<Project>("project_update", { id, patch }),
  releaseGrants: (name: string | null) => run("release_grants", { name }),
  revealRequestDismiss: (requestId: string) => run("reveal_request_dismiss", { requestId }),
  rotationDue: (withinDays: number) => call<SecretMeta[]>("rotation_due", { withinDays }),
  setAcl: (name: string, allowedPaths: string[]) => call<SecretMeta>("set_acl", { name, allowedPaths }),
  setApproval: (name: string, mode: ApprovalMode) => call<SecretMeta>("set_approval", { name, mode }),
  setInventory: (name: string, patch: JsonRecord) => call<SecretMeta>("set_inventory", { name, patch }),
  setRotation: (r: { name: string; intervalDays?: number | null; clear?: boolean }) =>
    call<SecretMeta>("set_rotation", {
      name: r.name, intervalDays: r.clear ? null : orNull(r.intervalDays), clear: r.clear === true,
    }),
  spaceCreate: (draft: JsonRecord) => call<Space>("space_create", { draft }),
  spaceDelete: (id: string) => run("space_delete", { id }),
  spaceList: () => call<{ space: Space; members: string[] }[]>("space_list"),
  spaceUpdate: (id: string, patch: JsonRecord) => call<Space>("space_update", { id, patch }),

  // System, sync, browser and settings.
  agentStatus: () => call<{ id: string; label: string; wired: boolean }[]>("agent_status"),
  backupExport: (r: { dest: string; backupPassphrase: string; force?: boolean; reason: string }) =>
    run("backup_export", { dest: r.dest, backupPassphrase: r.backupPassphrase, force: r.force === true, reason: r.reason }),
  backupImport: (r: { src: string; backupPassphrase: string; onConflict: string; reason: string }) =>
    call<{ added: number; overwritten: number; skipped: number }>("backup_import", {
      src: r.src, backupPassphrase: r.backupPassphrase, onConflict: r.onConflict, reason: r.reason,
    }),
  browserOpenExtensionsPage: (browser: string) => run("browser_open_extensions_page", { browser }),
  browserRevealExtensionFolder: () => run("browser_reveal_extension_folder"),
  browserSetupInstall: () => call<JsonRecord[]>("browser_setup_install"),
  browserSetupStatus: () => call<JsonRecord>("browser_setup_status"),
  capabilities: () =>
    call<{ os: string; arch: string; biometric_keystore: boolean; os_keystore_usable: boolean; ever_installed: boolean; vault_present: boolean }>(
      "capabilities"),
  checkForUpdate: () => call<UpdateCheck>("check_for_update"),
  copyDiagnosticJson: () => call<string>("copy_diagnostic_json"),
  firstRunCommit: (r: { passphrase: string; unlockMethod: UnlockMethodArg; firstSecret?: JsonRecord | null }) =>
    call<{ vault_initialized: boolean; unlock_outcome: string; first_secret_added: boolean; hooks_registered: boolean; mcp_registered: boolean }>(
      "first_run_commit", { passphrase: r.passphrase, unlockMethod: r.unlockMethod, firstSecret: orNull(r.firstSecret) }),
  getUserConfig: () => call<UserConfig>("get_user_config"),
  pairAcceptFinish: (pairSession: string, peerMsgB64: string, sealedHandoffB64: string) =>
    call<{ repo_id: string }>("pair_accept_finish", { pairSession, peerMsgB64, sealedHandoffB64 }),
  pairAcceptStart: (r: { pairingCode: string; force?: boolean }) =>
    call<{ pair_session: string; outbound_msg_b64: string }>("pair_accept_start", { pairingCode: r.pairingCode, force: r.force === true }),
  pairInitFinish: (pairSession: string, peerMsgB64: string) =>
    call<{ sealed_handoff_b64: string; repo_id: string }>("pair_init_finish", { pairSession, peerMsgB64 }),
  pairInitStart: (r: { relayUrl: string; sessionId: string; force?: boolean }) =>
    call<{ pair_session: string; pairing_code: string; outbound_msg_b64: string; qr_uri: string }>("pair_init_start", {
      relayUrl: r.relayUrl, sessionId: r.sessionId, force: r.force === true,
    }),
  restartDaemon: () => call<null>("restart_daemon"),
  restashKeychain: (passphrase: string, unlockMethod: UnlockMethodArg) =>
    call<{ unlock_outcome: string }>("restash_keychain", { passphrase, unlockMethod }),
  rotatePassphrase: (newPassphrase: string, reason: string) => run("rotate_passphrase", { newPassphrase, reason }),
  runDoctor: () => call<{ checks: { name: string; status: string; detail: string; remediation: string | null }[] }>("run_doctor"),
  setBreachCheckEnabled: (value: boolean) => call<null>("set_breach_check_enabled", { value }),
  setIdleLockTimeout: (seconds: number) => call<null>("set_idle_lock_timeout", { seconds }),
  setOtpLiveWindow: (seconds: number) => call<null>("set_otp_live_window", { seconds }),
  setScreenRecordBlock: (value: boolean) => call<null>("set_screen_record_block", { value }),
  startService: () => run("start_service"),
  syncConfigure: (r: { relayUrl?: string | null; clearRelayUrl?: boolean; bearerToken?: string | null; clearBearerToken?: boolean }) =>
    run("sync_configure", {
      relayUrl: orNull(r.relayUrl), clearRelayUrl: r.clearRelayUrl === true,
      bearerToken: orNull(r.bearerToken), clearBearerToken: r.clearBearerToken === true,
    }),
  syncForget: () => run("sync_forget"),
  syncNow: () => call<{ pulled: number; pushed: number; kept_local: number; rejected_remote: number }>("sync_now"),
  syncStatus: () => call<SyncStatus>("sync_status"),
  tryAutoRestash: (unlockMethod: UnlockMethodArg) => call<{ unlock_outcome: string }>("try_auto_restash", { unlockMethod }),
  wireAgent: (client: string) => run("wire_agent", { client }),
  wireClaude: () => run("wire_claude"),

  // Password-manager import.
  importCommit: (path: string, format: string, expectedCount: number, plan: JsonRecord[]) =>
    call<{ added: number; updated: number; skipped: number; failed: { name: string; code: string }[]; tag: string }>(
      "import_commit", { path, format, expectedCount, plan }),
  importPreview: (path: string, format: string | null = null, layout: "items" | "rows" = "items") =>
    call<JsonRecord>("import_preview", layout === "items" ? { path, format } : { path, format, layout }),
  importShredFile: (path: string) => run("import_shred_file", { path }),
};

export type CommandClient = typeof commandClient;
