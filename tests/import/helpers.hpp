#pragma once
#include <string>
#include <utility>
#include <vector>

#include "zelk/import/import.hpp"

namespace zelk::import::testing {

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::expected<ImportBatch, ImportError> parse_text(const std::string& s, Format f) {
  return parse_bytes(bytes_of(s), f);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The fields of an item as (id, value) pairs.
template <class Item>
Pairs fields_of(const Item& item) {
  Pairs out;
  for (const auto& f : item.fields) out.emplace_back(f.id, std::string(f.value.view()));
  return out;
}

inline const ImportField* field(const ImportItem& item, std::string_view id) {
  for (const auto& f : item.fields)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace zelk::import::testing
