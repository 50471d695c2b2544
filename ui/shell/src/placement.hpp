// Where the popover and the quick-access window go: pure functions over the
// monitors, the tray icon's rectangle and the window's outer size, all in
// physical pixels.
#pragma once

#include <optional>
#include <span>

#include "platform/platform.hpp"

namespace orvanta::placement {

using platform::Monitor;
using platform::PhysPos;
using platform::PhysSize;
using platform::TrayRect;

// The popover's top-left corner under (or, when it does not fit, above) the
// tray icon on the first monitor that holds the icon; none when no monitor does.
std::optional<PhysPos> anchor_under_tray(const TrayRect& tray, PhysSize popover, std::span<const Monitor> monitors);

// The fallback: the popover's top-right corner 12 logical pixels from the
// screen's right edge and 28 from its top edge.
PhysPos top_right_fallback(const Monitor& primary, PhysSize popover);

// The window centred on the monitor (at its top-left when it does not fit).
PhysPos centre_on(const Monitor& monitor, PhysSize window);

}  // namespace orvanta::placement
