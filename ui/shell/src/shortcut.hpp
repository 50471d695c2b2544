// The global chord that toggles the quick-access window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace orvanta::shortcut {

inline constexpr std::array<std::string_view, 3> kCandidates = {
    "CmdOrCtrl+Shift+Space",
    "CmdOrCtrl+Alt+Space",
    "CmdOrCtrl+Shift+K",
};

// Registers the first candidate the system accepts; never fails.
void register_quick_access_shortcut(platform::App& app);

// The registered chord, none when no chord could be registered.
std::optional<std::string> active_shortcut();

// For tests: forget the registered chord.
void reset_for_tests();

}  // namespace orvanta::shortcut
