// Bodies of the commands, grouped by concern. Each reads its own arguments in
// table order.
#pragma once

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

}  // namespace orvanta::bridge::cmd
