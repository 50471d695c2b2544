#include "tray.hpp"

#include <mutex>

#include "tray_icon_png.hpp"
#include "windows.hpp"

namespace orvanta::tray {
namespace {

struct RectCache {
  std::mutex mutex;
  std::optional<platform::TrayRect> rect;
};

RectCache& TRAY_RECT() {
  static RectCache c;
  return c;
}

}  // namespace

std::optional<platform::TrayRect> tray_rect() {
  auto& c = TRAY_RECT();
  std::lock_guard lock(c.mutex);
  return c.rect;
}

void set_tray_rect(const platform::TrayRect& rect) {
  auto& c = TRAY_RECT();
  std::lock_guard lock(c.mutex);
  c.rect = rect;
}

void on_menu(platform::App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "about" || id == "open_window") {
    windows::show_main_window(app);
  } else if (id == "lock_now") {
    start_lock_now_task();
  }
}

void on_icon(platform::App& app, const platform::IconEvent& event) {
  set_tray_rect(event.rect);
  if (event.kind == platform::IconEventKind::click && event.button == platform::MouseButton::left &&
      event.state == platform::ButtonState::up) {
    windows::toggle_popover(app);
  }
}

platform::TraySpec tray_spec(platform::App& app) {
  platform::TraySpec s;
  s.id = "main";
  s.png.assign(kTrayIconPng, kTrayIconPng + kTrayIconPngSize);
  s.template_image = true;
  s.title = "Orvanta";
  s.tooltip = "Orvanta";
  s.menu = {
      {"lock_now", "Lock now", "CmdOrCtrl+L", false},
      {"open_window", "Open Orvanta\u2026", "", false},
      {"", "", "", true},
      {"about", "About Orvanta", "", false},
      {"", "", "", true},
      {"quit", "Quit Orvanta", "CmdOrCtrl+Q", false},
  };
  s.menu_on_left_click = false;
  s.on_menu = [&app](std::string_view id) { on_menu(app, id); };
  s.on_icon = [&app](const platform::IconEvent& e) { on_icon(app, e); };
  return s;
}

std::expected<void, std::string> build_tray(platform::App& app) { return app.create_tray(tray_spec(app)); }

}  // namespace orvanta::tray
