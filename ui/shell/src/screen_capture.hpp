// Whether any display is being captured (screen recording or sharing).
#pragma once

#include <string_view>

namespace orvanta::screen_capture {

enum class CaptureState { capturing, idle, unknown };

// "capturing", "idle" or "unknown".
std::string_view to_string(CaptureState state) noexcept;

// Reads system state only; never blocks for long and never fails.
CaptureState probe() noexcept;

}  // namespace orvanta::screen_capture
