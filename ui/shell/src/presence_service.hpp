// The presence check the application's commands use. By default the
// machine's own (zelk::presence::system_presence()); the desktop shell may
// install one that first shows the reason in a dialog of its own, and the
// GUI test harness installs a scripted double. Nothing outside the program's
// own code can choose it.
#pragma once

#include <string>
#include <string_view>

#include "zelk/presence/presence.hpp"

namespace orvanta::presence {

// The presence check in use.
zelk::presence::Presence& current() noexcept;

// Process-wide; nullptr restores the machine's own. The installed object must
// outlive every call made while it is installed.
void install(zelk::presence::Presence* presence) noexcept;

// The reason of one of the application's own prompts (the unlock, approval,
// allowed paths, view protection) in Spanish, for the reason dialog; any
// other reason as it stands (the front end's come in the person's language).
std::string spanish_reason(std::string_view reason);

}  // namespace orvanta::presence
