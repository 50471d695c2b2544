#include "shortcut.hpp"

#include <mutex>

#include "diag.hpp"
#include "windows.hpp"

namespace orvanta::shortcut {
namespace {

struct Active {
  std::mutex mutex;
  std::optional<std::string> chord;
};

Active& QUICK_ACCESS_ACTIVE_SHORTCUT() {
  static Active a;
  return a;
}

}  // namespace

void register_quick_access_shortcut(platform::App& app) {
  auto facility = app.global_shortcuts([&app](std::string_view, platform::ShortcutState state) {
    if (state == platform::ShortcutState::pressed) windows::toggle_quick_access(app);
  });
  if (!facility) {
    diag::warn("global shortcut plugin unavailable; Quick Access chord disabled", {{"error", facility.error()}});
    return;
  }
  for (std::string_view chord : kCandidates) {
    auto registered = (*facility)->register_chord(chord);
    if (registered) {
      {
        auto& a = QUICK_ACCESS_ACTIVE_SHORTCUT();
        std::lock_guard lock(a.mutex);
        a.chord = std::string(chord);
      }
      diag::info("Quick Access shortcut registered", {{"shortcut", std::string(chord)}});
      return;
    }
    diag::warn("Quick Access chord unavailable (taken by another app?), trying the next",
               {{"error", registered.error()}, {"shortcut", std::string(chord)}});
  }
  diag::warn("no Quick Access chord could be registered; use the command palette instead");
}

std::optional<std::string> active_shortcut() {
  auto& a = QUICK_ACCESS_ACTIVE_SHORTCUT();
  std::lock_guard lock(a.mutex);
  return a.chord;
}

void reset_for_tests() {
  auto& a = QUICK_ACCESS_ACTIVE_SHORTCUT();
  std::lock_guard lock(a.mutex);
  a.chord.reset();
}

}  // namespace orvanta::shortcut
