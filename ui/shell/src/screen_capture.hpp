// Whether any display is being captured (screen recording or sharing).
#pragma once

#include <string_view>

namespace orvanta::screen_capture {

enum class CaptureState { capturing, idle, unknown };

// "capturing", "idle" or "unknown".
std::string_view to_string(CaptureState state) noexcept;

// Reads system state only; never blocks for long and never fails. Linux has
// no dependable way to tell whether a display is being recorded or shared, so
// the machine's own probe answers `unknown`.
CaptureState probe() noexcept;

// Replaces the machine's probe (tests); nullptr restores it.
using Probe = CaptureState (*)() noexcept;
void install_probe(Probe probe) noexcept;

}  // namespace orvanta::screen_capture
