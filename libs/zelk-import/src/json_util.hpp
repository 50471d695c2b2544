#pragma once
// Helpers for reading export documents with the project's JSON layer. Export
// files are read into the compact tree: an export of a few hundred MiB (or a
// small archive that inflates to the reader's cap) then costs a small
// multiple of its size, whatever its shape, and its bytes are wiped when the
// document goes.
#include <cstdint>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/proto/json.hpp"

namespace zelk::import::detail {

using Value = proto::json::CompactValue;
using Type = proto::json::Value::Type;

// The member `key` of an object, or no value (also when `v` is no object).
inline Value member(Value v, std::string_view key) noexcept { return v.find(key); }

// A JSON string's text, or an empty view for anything else.
inline std::string_view text(Value v) noexcept { return v.is_string() ? v.as_string() : std::string_view{}; }
inline bool is_text(Value v) noexcept { return v.is_string(); }

inline Type type_of(Value v) noexcept { return v.type(); }
inline std::uint64_t unsigned_or_zero(Value v) noexcept { return v.is_unsigned() ? v.as_unsigned() : 0; }
inline bool is_true(Value v) noexcept { return v.is_bool() && v.as_bool(); }
inline bool is_array(Value v) noexcept { return v.is_array(); }
inline std::size_t element_count(Value v) noexcept { return v.is_array() ? v.size() : 0; }

// The elements of an array (none for anything else).
inline Value::Range elements(Value v) noexcept { return v.is_array() ? v.contents() : Value::Range{}; }

// Calls `fn` with each element of an array (nothing for anything else).
template <class Fn>
void each_element(Value v, Fn&& fn) {
  for (Value e : elements(v)) fn(e);
}

inline ImportError invalid_json(const proto::json::Error& e) {
  return ImportError::malformed("invalid JSON at line " + std::to_string(e.line) + " column " +
                                std::to_string(e.column));
}

}  // namespace zelk::import::detail
