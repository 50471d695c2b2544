#pragma once

#include <string>
#include <string_view>

namespace zelk::testing::detail {

// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zelk::testing::detail
