// The three windows: the main window, the tray popover and the quick-access
// window; how they are created, placed, shown, hidden and focused.
#pragma once

#include <atomic>

#include "platform/platform.hpp"

namespace orvanta::windows {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kPopover = "popover";
inline constexpr std::string_view kQuickAccess = "quick-access";

platform::WindowSpec main_spec();
platform::WindowSpec popover_spec();
platform::WindowSpec quick_access_spec();

// While true, windows do not hide when they lose the focus.
extern std::atomic<bool> BLUR_HIDE_SUSPENDED;

void show_main_window(platform::App& app);
void toggle_popover(platform::App& app);
void toggle_quick_access(platform::App& app);
void hide_on_blur(platform::Window& window);
void anchor_popover(platform::App& app, platform::Window& window);
void center_on_active_monitor(platform::App& app, platform::Window& window);

}  // namespace orvanta::windows
