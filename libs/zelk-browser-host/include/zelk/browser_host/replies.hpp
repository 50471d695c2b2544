// The reply objects the host writes to the extension: compact JSON, keys in
// byte order (the fill reply in its own fixed order), minimal escaping.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelk/browser_host/error.hpp"
#include "zelk/browser_host/messages.hpp"

namespace zelk::browser_host {

inline constexpr std::string_view kHostVersion = "1.7.1";

std::string ok_reply(std::string_view id);
// {"code","id","message","ok":false}; the id is null when there is none.
std::string error_reply(const std::optional<std::string>& id, const HostError& error);
std::string hello_reply(std::string_view id, bool unlocked);
std::string save_reply(std::string_view id, std::string_view name);

// One value of a fill as the daemon sent it: standard Base64 text.
struct FillValueRef {
  BrowserField field;
  std::string_view value_b64;
};

// Decodes the values (strict standard Base64, then UTF-8), keeps the last one
// per field, and writes {"id","ok":true,"values":{username,password,otp}}
// with "otp_expires_at" last when given. The reply is built in one buffer
// reserved for its worst case, and every decoded value is wiped on every
// path. Fails with unexpected_reply() for bad Base64 and "bad_request" for a
// value that is not text.
std::expected<std::string, HostError> fill_reply(std::string_view id, std::span<const FillValueRef> values,
                                                 const std::optional<std::string>& otp_expires_at);

// The error for a daemon reply body of the wrong kind.
HostError unexpected_reply();

}  // namespace zelk::browser_host
