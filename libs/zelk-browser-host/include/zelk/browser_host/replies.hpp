// The reply objects the host writes to the extension: compact JSON, keys in
// byte order (the fill reply in its own fixed order), minimal escaping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelk/browser_host/error.hpp"

namespace zelk::browser_host {

inline constexpr std::string_view kHostVersion = "1.7.1";

std::string ok_reply(std::string_view id);
// {"code","id","message","ok":false}; the id is null when there is none.
std::string error_reply(const std::optional<std::string>& id, const HostError& error);
std::string hello_reply(std::string_view id, bool unlocked);
std::string save_reply(std::string_view id, std::string_view name);

// The error for a daemon reply body of the wrong kind.
HostError unexpected_reply();

}  // namespace zelk::browser_host
