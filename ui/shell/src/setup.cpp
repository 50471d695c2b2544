#include "setup.hpp"

#include <cstdlib>

#include "onboarding.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "windows.hpp"

namespace orvanta {

std::expected<void, std::string> set_up(platform::App& app) {
  if (auto tray = tray::build_tray(app); !tray) return tray;
  shortcut::register_quick_access_shortcut(app);
  if (auto* main = app.window(windows::kMain)) {
    const bool background = std::getenv("ORVANTA_BACKGROUND") != nullptr;
    if (!background || should_launch_onboarding()) {
      main->show();
      main->focus();
    } else {
      main->hide();
    }
    main->on_close_requested([main] {
      main->hide();
      return true;
    });
  }
  return {};
}

}  // namespace orvanta
