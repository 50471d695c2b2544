// The command table: every command the front end can invoke, sorted by name.
// Inline commands answer inside the handler; task commands run on the async
// runtime.
#include <algorithm>
#include <array>

#include "bridge/commands.hpp"

namespace orvanta::bridge {
namespace {

constexpr Command inl(std::string_view name, InlineBody body) { return Command{name, body, nullptr}; }
constexpr Command task(std::string_view name, TaskBody body) { return Command{name, nullptr, body}; }

constexpr auto kTable = [] {
  std::array table{
      inl("breach_last", cmd::breach_last),
      inl("get_user_config", cmd::get_user_config),
      inl("open_secret_in_main", cmd::open_secret_in_main),
      inl("otp_live_stop", cmd::otp_live_stop),
      inl("popover_hide", cmd::popover_hide),
      inl("quick_access_hide", cmd::quick_access_hide),
      inl("quick_access_shortcut_status", cmd::quick_access_shortcut_status),
      inl("quick_access_toggle", cmd::quick_access_toggle),
      inl("quit_app", cmd::quit_app),
      inl("set_blur_hide_suspended", cmd::set_blur_hide_suspended),
      inl("set_breach_check_enabled", cmd::set_breach_check_enabled),
      inl("set_idle_lock_timeout", cmd::set_idle_lock_timeout),
      inl("set_otp_live_window", cmd::set_otp_live_window),
      inl("set_screen_record_block", cmd::set_screen_record_block),
      inl("should_launch_onboarding", cmd::should_launch_onboarding),
      inl("show_main_window_cmd", cmd::show_main_window_cmd),
      inl("screen_capture_state", cmd::screen_capture_state),
      task("authenticate_with_touchid", cmd::authenticate_with_touchid),
      task("biometrics_capability", cmd::biometrics_capability),
      task("clear_clipboard_if_ours", cmd::clear_clipboard_if_ours),
      task("describe_secret", cmd::describe_secret),
      task("list_deleted_secrets", cmd::list_deleted_secrets),
      task("list_secrets", cmd::list_secrets),
      task("reveal_secret", cmd::reveal_secret),
      task("unlock_method_status", cmd::unlock_method_status),
      task("vault_lock", cmd::vault_lock),
      task("vault_status", cmd::vault_status),
      task("vault_unlock", cmd::vault_unlock),
      inl("field_template", cmd::field_template),
      task("add_secret", cmd::add_secret),
      task("add_secret_with_fields", cmd::add_secret_with_fields),
      task("generate_and_add_secret", cmd::generate_and_add_secret),
      task("update_secret_value", cmd::update_secret_value),
      task("generate_and_replace_secret_value", cmd::generate_and_replace_secret_value),
      task("set_secret_field", cmd::set_secret_field),
      task("edit_secret_field", cmd::edit_secret_field),
      task("remove_secret_field", cmd::remove_secret_field),
      task("reorder_secret_fields", cmd::reorder_secret_fields),
      task("secret_merge_field", cmd::secret_merge_field),
      task("secret_retype", cmd::secret_retype),
      task("edit_secret_basics", cmd::edit_secret_basics),
      task("update_secret_metadata", cmd::update_secret_metadata),
      task("set_secret_expiry", cmd::set_secret_expiry),
      task("set_secret_pinned", cmd::set_secret_pinned),
      task("soft_delete_secret", cmd::soft_delete_secret),
      task("restore_secret", cmd::restore_secret),
      task("purge_secret", cmd::purge_secret),
      task("set_never_reveal", cmd::set_never_reveal),
      task("secret_history_list", cmd::secret_history_list),
      task("secret_history_restore", cmd::secret_history_restore),
      task("duplicate_secret", cmd::duplicate_secret),
      task("breach_check", cmd::breach_check),
      task("secret_strength_report", cmd::secret_strength_report),
      task("secret_health_scan", cmd::secret_health_scan),
      task("secret_health_apply", cmd::secret_health_apply),
  };
  std::ranges::sort(table, {}, &Command::name);
  return table;
}();

static_assert(std::ranges::adjacent_find(kTable, {}, &Command::name) == kTable.end(), "command names are unique");

}  // namespace

std::span<const Command> commands() { return kTable; }

}  // namespace orvanta::bridge
