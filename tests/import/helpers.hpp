#pragma once
#include <memory>
#include <optional>
#include <string>
#include <tuple>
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

// Everything an item carries, as one comparable value.
inline auto contents(const ImportItem& it) {
  std::vector<std::optional<std::string_view>> labels;
  std::vector<FieldKind> kinds;
  for (const auto& f : it.fields()) {
    labels.push_back(f.label);
    kinds.push_back(f.kind);
  }
  return std::tuple{it.name,  it.title(),  std::string(it.value()), fields_of(it), labels, kinds, it.tags(), it.urls(),
                    it.notes() ? std::optional<std::string>(*it.notes()) : std::nullopt, it.folder(), it.kind,
                    it.purpose()};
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
