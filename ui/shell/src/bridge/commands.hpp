// Bodies of the commands, grouped by concern. Each reads its own arguments in
// table order.
#pragma once

#include <asio/awaitable.hpp>

#include "bridge/dispatch.hpp"

namespace orvanta::bridge::cmd {

// Window and shell commands.
Outcome open_secret_in_main(Call& c);
Outcome popover_hide(Call& c);
Outcome quick_access_hide(Call& c);
Outcome quick_access_shortcut_status(Call& c);
Outcome quick_access_toggle(Call& c);
Outcome quit_app(Call& c);
Outcome set_blur_hide_suspended(Call& c);
Outcome should_launch_onboarding(Call& c);
Outcome show_main_window_cmd(Call& c);

// User settings.
Outcome get_user_config(Call& c);
Outcome set_breach_check_enabled(Call& c);
Outcome set_idle_lock_timeout(Call& c);
Outcome set_otp_live_window(Call& c);
Outcome set_screen_record_block(Call& c);

// In-memory state of the reveal and breach screens.
Outcome otp_live_stop(Call& c);
Outcome breach_last(Call& c);

// Breach checks and strength grades by the daemon.
asio::awaitable<Outcome> breach_check(Call c);
asio::awaitable<Outcome> secret_strength_report(Call c);

// Vault health: the completeness scan and its repairs.
asio::awaitable<Outcome> secret_health_scan(Call c);
asio::awaitable<Outcome> secret_health_apply(Call c);
// Drops the last scan's answer (the names it lists): on lock.
void forget_health_scan();

// Presence, clipboard and screen capture.
asio::awaitable<Outcome> authenticate_with_touchid(Call c);
asio::awaitable<Outcome> biometrics_capability(Call c);
asio::awaitable<Outcome> clear_clipboard_if_ours(Call c);
Outcome screen_capture_state(Call& c);

// Vault status, unlock and lock.
asio::awaitable<Outcome> unlock_method_status(Call c);
asio::awaitable<Outcome> vault_lock(Call c);
asio::awaitable<Outcome> vault_status(Call c);
asio::awaitable<Outcome> vault_unlock(Call c);

// Listing and describing secrets.
asio::awaitable<Outcome> describe_secret(Call c);
asio::awaitable<Outcome> list_deleted_secrets(Call c);
asio::awaitable<Outcome> list_secrets(Call c);

// Revealing a value.
asio::awaitable<Outcome> reveal_secret(Call c);

// Secret kinds.
Outcome field_template(Call& c);

// Creating secrets and replacing their values.
asio::awaitable<Outcome> add_secret(Call c);
asio::awaitable<Outcome> add_secret_with_fields(Call c);
asio::awaitable<Outcome> generate_and_add_secret(Call c);
asio::awaitable<Outcome> update_secret_value(Call c);
asio::awaitable<Outcome> generate_and_replace_secret_value(Call c);

// Field editing.
asio::awaitable<Outcome> set_secret_field(Call c);
asio::awaitable<Outcome> edit_secret_field(Call c);
asio::awaitable<Outcome> remove_secret_field(Call c);
asio::awaitable<Outcome> reorder_secret_fields(Call c);
asio::awaitable<Outcome> secret_merge_field(Call c);
asio::awaitable<Outcome> secret_retype(Call c);

// Secret metadata and flags.
asio::awaitable<Outcome> edit_secret_basics(Call c);
asio::awaitable<Outcome> update_secret_metadata(Call c);
asio::awaitable<Outcome> set_secret_expiry(Call c);
asio::awaitable<Outcome> set_secret_pinned(Call c);
asio::awaitable<Outcome> set_never_reveal(Call c);

// Trash.
asio::awaitable<Outcome> soft_delete_secret(Call c);
asio::awaitable<Outcome> restore_secret(Call c);
asio::awaitable<Outcome> purge_secret(Call c);

// History and duplication.
asio::awaitable<Outcome> secret_history_list(Call c);
asio::awaitable<Outcome> secret_history_restore(Call c);
asio::awaitable<Outcome> duplicate_secret(Call c);

// Pairing with another device and sync.
asio::awaitable<Outcome> pair_init_start(Call c);
asio::awaitable<Outcome> pair_init_finish(Call c);
asio::awaitable<Outcome> pair_accept_start(Call c);
asio::awaitable<Outcome> pair_accept_finish(Call c);
asio::awaitable<Outcome> sync_status(Call c);
asio::awaitable<Outcome> sync_configure(Call c);
asio::awaitable<Outcome> sync_forget(Call c);
asio::awaitable<Outcome> sync_now(Call c);

// Backups, the vault passphrase, its keystore entry and the first run.
asio::awaitable<Outcome> backup_export(Call c);
asio::awaitable<Outcome> backup_import(Call c);
asio::awaitable<Outcome> rotate_passphrase(Call c);
asio::awaitable<Outcome> restash_keychain(Call c);
asio::awaitable<Outcome> try_auto_restash(Call c);
asio::awaitable<Outcome> first_run_commit(Call c);
asio::awaitable<Outcome> capabilities(Call c);

// The health report, the diagnostic summary, the daemon restart and the
// update check.
asio::awaitable<Outcome> run_doctor(Call c);
asio::awaitable<Outcome> copy_diagnostic_json(Call c);
asio::awaitable<Outcome> restart_daemon(Call c);
asio::awaitable<Outcome> check_for_update(Call c);
// Password-manager import.
asio::awaitable<Outcome> import_commit(Call c);
asio::awaitable<Outcome> import_preview(Call c);
asio::awaitable<Outcome> import_shred_file(Call c);
// Spaces.
asio::awaitable<Outcome> space_list(Call c);
asio::awaitable<Outcome> space_create(Call c);
asio::awaitable<Outcome> space_update(Call c);
asio::awaitable<Outcome> space_delete(Call c);

// Projects and parties.
asio::awaitable<Outcome> project_list(Call c);
asio::awaitable<Outcome> project_describe(Call c);
asio::awaitable<Outcome> project_create(Call c);
asio::awaitable<Outcome> project_update(Call c);
asio::awaitable<Outcome> project_delete(Call c);
asio::awaitable<Outcome> party_list(Call c);
asio::awaitable<Outcome> party_describe(Call c);
asio::awaitable<Outcome> party_create(Call c);
asio::awaitable<Outcome> party_update(Call c);
asio::awaitable<Outcome> party_delete(Call c);

// Access governance: approval modes, allowed paths, approvals, grants and
// reveal requests.
asio::awaitable<Outcome> set_approval(Call c);
asio::awaitable<Outcome> set_acl(Call c);
asio::awaitable<Outcome> pending_approvals(Call c);
asio::awaitable<Outcome> approval_decide(Call c);
asio::awaitable<Outcome> list_grants(Call c);
asio::awaitable<Outcome> release_grants(Call c);
asio::awaitable<Outcome> pending_reveal_requests(Call c);
asio::awaitable<Outcome> reveal_request_dismiss(Call c);

// The audit log and its export.
asio::awaitable<Outcome> audit_log(Call c);
asio::awaitable<Outcome> export_audit(Call c);

// Inventory and rotation.
asio::awaitable<Outcome> set_inventory(Call c);
asio::awaitable<Outcome> set_rotation(Call c);
asio::awaitable<Outcome> rotation_due(Call c);
// The `zelk` tool: service start and agent wiring.
asio::awaitable<Outcome> start_service(Call c);
asio::awaitable<Outcome> wire_claude(Call c);
asio::awaitable<Outcome> wire_agent(Call c);
asio::awaitable<Outcome> agent_status(Call c);

// Browser setup: manifests, extensions page, extension folder.
asio::awaitable<Outcome> browser_setup_status(Call c);
asio::awaitable<Outcome> browser_setup_install(Call c);
asio::awaitable<Outcome> browser_open_extensions_page(Call c);
asio::awaitable<Outcome> browser_reveal_extension_folder(Call c);

}  // namespace orvanta::bridge::cmd
