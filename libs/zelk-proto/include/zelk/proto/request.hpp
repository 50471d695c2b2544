// The request object: one compact JSON object holding a fresh identifier, the
// protocol version and the method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zelk/proto/method.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::proto {

// The protocol version every request announces.
inline constexpr std::uint32_t PROTOCOL_VERSION = 13;

// Appends {"id":<id>,"protocol_version":13,"method":{...}} to `out`, without
// white space. `role` fills the `role` parameter of the methods that carry
// one. Writing into memory cannot fail.
void write_request(std::string& out, std::string_view id, const Method& m, ClientRole role);

// The request text in a buffer of its own (with room for a small request
// reserved up front).
std::string request_text(std::string_view id, const Method& m, ClientRole role);

}  // namespace zelk::proto
