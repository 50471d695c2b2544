// The JSON reading beneath parse_message, on its own: the tests look at what
// it leaves on the stack when nothing overwrites that stack after it.
#pragma once

#include <optional>
#include <string_view>

#include "zelk/proto/json.hpp"

namespace zelk::browser_host::detail {

// Reads a JSON text with the JSON layer's fast pass, from a wiped copy of
// ours; nothing means the fast pass does not read it.
std::optional<proto::json::Value> read_json(std::string_view bytes);

}  // namespace zelk::browser_host::detail
