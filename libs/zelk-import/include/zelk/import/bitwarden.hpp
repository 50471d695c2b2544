#pragma once
#include <expected>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/import/item.hpp"

namespace zelk::import::bitwarden {

// Reads an unencrypted Bitwarden JSON export (a leading byte-order mark
// already removed): one builder per element of "items".
std::expected<ReaderOutput, ImportError> parse(std::string_view bytes);

}  // namespace zelk::import::bitwarden
