// Settings of the reveal command that tests change.
#pragma once

#include <chrono>

#include "clipboard.hpp"

namespace orvanta::bridge::reveal {

// How long a copied value stays on the clipboard before the reveal's own
// clearing runs: 25 seconds.
inline constexpr std::chrono::milliseconds kAutoClearDelay = clipboard::kAutoClearDelay;

// Replaces the delay (tests).
void set_auto_clear_delay(std::chrono::milliseconds delay) noexcept;

}  // namespace orvanta::bridge::reveal
