/*
 * Describes the three windows and shows, hides and places them. The popover and the quick-access
 * window share toggle(), which creates the window at first use and afterwards hides it when
 * visible or places and shows it again. Each has its own placing function, run before show() so
 * that the window does not appear in one spot and jump to another. The main window is only looked
 * up here, not created.
 */
#include "windows.hpp"

#include "diag.hpp"
#include "placement.hpp"
#include "tray.hpp"

namespace orvanta::windows {

// Read at the moment the focus is lost, so a change also affects windows that exist already.
std::atomic<bool> BLUR_HIDE_SUSPENDED{false};

platform::WindowSpec main_spec() {
  platform::WindowSpec s;
  s.label = std::string(kMain);
  s.route = "";
  s.title = "Orvanta";
  s.inner_size = {1280, 820};
  s.min_inner_size = platform::LogicalSize{720, 520};
  s.resizable = true;
  s.decorated = true;
  s.visible = true;
  s.file_drop = true;
  return s;
}

platform::WindowSpec popover_spec() {
  platform::WindowSpec s;
  s.label = std::string(kPopover);
  s.route = "#/popover";
  s.inner_size = {320, 420};
  s.resizable = false;
  s.decorated = false;
  s.always_on_top = true;
  // Created hidden, so that toggle() can place it before it is seen.
  s.visible = false;
  s.skip_taskbar = true;
  return s;
}

platform::WindowSpec quick_access_spec() {
  platform::WindowSpec s;
  s.label = std::string(kQuickAccess);
  s.route = "#/quick-access";
  s.title = "Orvanta Quick Access";
  s.inner_size = {640, 420};
  s.resizable = false;
  s.decorated = false;
  s.always_on_top = true;
  s.visible = false;
  s.skip_taskbar = true;
  return s;
}

void show_main_window(platform::App& app) {
  if (auto* w = app.window(kMain)) {
    w->show();
    w->focus();
    w->unminimize();
  }
}

namespace {

using Place = void (*)(platform::App&, platform::Window&);

void toggle(platform::App& app, std::string_view label, platform::WindowSpec (*spec)(), Place place,
            std::string_view create_warning) {
  if (auto* w = app.window(label)) {
    // If the visibility cannot be read, the window counts as hidden and is shown.
    if (w->is_visible().value_or(false)) {
      w->hide();
      return;
    }
    place(app, *w);
    w->show();
    w->focus();
    return;
  }
  auto created = app.create_window(spec());
  if (!created) {
    diag::warn(create_warning, {{"error", created.error()}});
    return;
  }
  platform::Window& w = **created;
  // Hooked up only at creation; doing it at each showing would add handlers to the same window.
  hide_on_blur(w);
  place(app, w);
  w.show();
  w.focus();
}

}  // namespace

void toggle_popover(platform::App& app) {
  toggle(app, kPopover, popover_spec, anchor_popover, "could not create popover window");
}

void toggle_quick_access(platform::App& app) {
  toggle(app, kQuickAccess, quick_access_spec, center_on_active_monitor, "could not create quick access window");
}

void hide_on_blur(platform::Window& window) {
  // The handler keeps a reference, so the window must outlive it.
  window.on_focus_lost([&window] {
    if (!BLUR_HIDE_SUSPENDED.load(std::memory_order_seq_cst)) window.hide();
  });
}

void anchor_popover(platform::App& app, platform::Window& window) {
  // Placing needs the size. Without one the window stays where it is, and toggle() still shows it.
  auto size = window.outer_size();
  if (!size) {
    diag::warn("popover has no size yet; skipping anchor", {{"error", size.error()}});
    return;
  }
  if (auto rect = tray::tray_rect()) {
    std::vector<platform::Monitor> monitors;
    // If the monitors cannot be listed, the list stays empty and is passed on as it is.
    if (auto m = app.monitors()) monitors = std::move(*m);
    if (auto pos = placement::anchor_under_tray(*rect, *size, monitors)) {
      window.set_position(*pos);
      return;
    }
    diag::warn("tray rect matched no monitor; falling back to top-right");
  } else {
    diag::warn("no tray rect cached yet; falling back to top-right");
  }
  // Reached with no tray rectangle or no position from it; without a primary monitor the window is
  // not moved.
  if (auto primary = window.primary_monitor()) {
    window.set_position(placement::top_right_fallback(*primary, *size));
  }
}

void center_on_active_monitor(platform::App& app, platform::Window& window) {
  auto size = window.outer_size();
  if (!size) {
    diag::warn("quick access has no size yet; skipping centre", {{"error", size.error()}});
    return;
  }
  std::optional<platform::Monitor> monitor;
  // The monitor under the cursor comes first, then the window's own, then the primary one; each
  // step runs only if the one before found none. With none at all, centring is left to the window.
  if (auto cursor = app.cursor_position()) monitor = app.monitor_at(*cursor);
  if (!monitor) monitor = window.current_monitor();
  if (!monitor) monitor = window.primary_monitor();
  if (!monitor) {
    window.center();
    return;
  }
  window.set_position(placement::centre_on(*monitor, *size));
}

}  // namespace orvanta::windows
