// The tray icon with its menu (lock, open, about, quit).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace orvanta::tray {

// The last rectangle of the tray icon that the shell reported; none until
// the first icon event.
std::optional<platform::TrayRect> tray_rect();
void set_tray_rect(const platform::TrayRect& rect);

// The icon, its menu and handlers, as the set-up step builds them.
platform::TraySpec tray_spec(platform::App& app);
std::expected<void, std::string> build_tray(platform::App& app);

// The handlers, for tests.
void on_menu(platform::App& app, std::string_view id);
void on_icon(platform::App& app, const platform::IconEvent& event);

// Sends the daemon `lock` and forgets about it; failures become a warning.
void start_lock_now_task();

}  // namespace orvanta::tray
