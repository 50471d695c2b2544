// Commands that drive the windows and the shell itself. All answer inline and
// never call the daemon.
#include "bridge/commands.hpp"
#include "diag.hpp"
#include "onboarding.hpp"
#include "shortcut.hpp"
#include "windows.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {
namespace {

// The headless runner has no windows to act on.
Rejection no_windows(std::string_view command) {
  return Rejection::text(std::string("command ") + std::string(command) + " needs the application's windows");
}

void hide_if_present(platform::App& app, std::string_view label) {
  if (auto* w = app.window(label)) w->hide();
}

}  // namespace

Outcome open_secret_in_main(Call& c) {
  auto name = c.args.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  hide_if_present(*c.app, windows::kQuickAccess);
  hide_if_present(*c.app, windows::kPopover);
  windows::show_main_window(*c.app);
  std::string payload;
  zelk::proto::json::write_string(payload, *name);
  if (auto* main = c.app->window(windows::kMain)) {
    if (auto sent = main->emit("open-secret", payload); !sent) {
      diag::warn("could not ask the main window to open a secret", {{"error", sent.error()}});
    }
  } else {
    diag::warn("could not ask the main window to open a secret", {{"error", "no main window"}});
  }
  return json_null();
}

Outcome popover_hide(Call& c) {
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  hide_if_present(*c.app, windows::kPopover);
  return json_null();
}

Outcome quick_access_hide(Call& c) {
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  hide_if_present(*c.app, windows::kQuickAccess);
  return json_null();
}

Outcome quick_access_shortcut_status(Call&) {
  auto chord = shortcut::active_shortcut();
  if (!chord) return json_null();
  std::string out;
  zelk::proto::json::write_string(out, *chord);
  return out;
}

Outcome quick_access_toggle(Call& c) {
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  windows::toggle_quick_access(*c.app);
  return json_null();
}

Outcome quit_app(Call& c) {
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  c.app->exit(0);
  return json_null();
}

Outcome set_blur_hide_suspended(Call& c) {
  if (c.window == nullptr) {
    return std::unexpected(Rejection::text("command set_blur_hide_suspended must be invoked from a window"));
  }
  auto suspended = c.args.required<bool>("suspended");
  if (!suspended) return std::unexpected(suspended.error());
  windows::BLUR_HIDE_SUSPENDED.store(*suspended, std::memory_order_seq_cst);
  if (!*suspended && c.window->is_visible().value_or(false)) c.window->focus();
  return json_null();
}

Outcome should_launch_onboarding(Call&) {
  return std::string(orvanta::should_launch_onboarding() ? "true" : "false");
}

Outcome show_main_window_cmd(Call& c) {
  if (c.app == nullptr) return std::unexpected(no_windows(c.args.command()));
  windows::show_main_window(*c.app);
  return json_null();
}

}  // namespace orvanta::bridge::cmd
