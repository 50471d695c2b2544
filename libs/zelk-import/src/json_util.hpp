#pragma once
// Helpers for reading export documents with the project's JSON layer.
#include <cstdint>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import::detail {

using proto::json::Value;

// The member `key` of an object, or nullptr (also when `v` is no object).
inline const Value* member(const Value* v, std::string_view key) noexcept {
  return (v != nullptr && v->is_object()) ? v->find(key) : nullptr;
}

// A JSON string's text, or an empty view for anything else.
inline std::string_view text(const Value* v) noexcept {
  return (v != nullptr && v->is_string()) ? std::string_view(v->as_string()) : std::string_view{};
}
inline bool is_text(const Value* v) noexcept { return v != nullptr && v->is_string(); }

inline const proto::json::Array* array(const Value* v) noexcept {
  return (v != nullptr && v->is_array()) ? &v->as_array() : nullptr;
}

// Overwrites every text of a parsed document (keys included) with zeros, so
// that secrets read from an export do not outlive the import in memory.
inline void wipe(Value& v) noexcept {
  switch (v.type()) {
    case Value::Type::string: {
      std::string& s = v.as_string();
      vault::secure_zero(s.data(), s.capacity());
      break;
    }
    case Value::Type::array:
      for (Value& e : v.as_array()) wipe(e);
      break;
    case Value::Type::object:
      for (auto& [k, e] : v.as_object()) {
        vault::secure_zero(k.data(), k.capacity());
        wipe(e);
      }
      break;
    default:
      break;
  }
}

// Wipes a parsed document when it goes out of scope.
struct WipeOnExit {
  Value& v;
  ~WipeOnExit() { wipe(v); }
};

inline ImportError invalid_json(const proto::json::Error& e) {
  return ImportError::malformed("invalid JSON at line " + std::to_string(e.line) + " column " +
                                std::to_string(e.column));
}

}  // namespace zelk::import::detail
