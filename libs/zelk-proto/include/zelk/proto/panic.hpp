// A broken invariant ends the program. The application installs a hook that
// writes its panic log line first; without one the message goes to standard
// error. Either way the process aborts.
#pragma once

#include <string_view>

namespace zelk {

using PanicHook = void (*)(std::string_view message) noexcept;

// Installs the hook run by panic() before it aborts; returns the previous one.
PanicHook set_panic_hook(PanicHook hook) noexcept;

[[noreturn]] void panic(std::string_view message) noexcept;

}  // namespace zelk
