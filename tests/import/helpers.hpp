#pragma once
#include <memory>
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
inline Pairs fields_of(const ImportItem& item) {
  Pairs out;
  for (const auto& f : item.fields()) out.emplace_back(f.id, std::string(f.value));
  return out;
}
inline Pairs fields_of(const ItemDraft& item) {
  Pairs out;
  for (const auto& f : item.fields) out.emplace_back(f.id, std::string(f.value.view()));
  return out;
}

// The field `id` of an item, or none.
inline std::unique_ptr<ItemField> field(const ImportItem& item, std::string_view id) {
  for (const auto& f : item.fields())
    if (f.id == id) return std::make_unique<ItemField>(f);
  return nullptr;
}

// The item a builder becomes, read from `format`.
inline ImportItem item_of(Builder&& b, Format format = Format::BitwardenJson) {
  ReaderOutput out;
  out.add(std::move(b));
  ImportItem item = std::move(out.drafts.at(0));
  item.format = format;
  return item;
}

}  // namespace zelk::import::testing
