#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/import/item.hpp"

namespace zelk::import::bitwarden {

// Reads an unencrypted Bitwarden JSON export (a leading byte-order mark
// already removed): one builder per element of "items". The entries are kept
// within `budget` bytes (by default entry_budget of the export's size).
// `consumed` is told of the whole text once its document is built.
std::expected<ReaderOutput, ImportError> parse(std::string_view bytes, std::optional<std::uint64_t> budget = {},
                                               const Consumed& consumed = {});

}  // namespace zelk::import::bitwarden
