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

// The same questions asked of a value tree or of the fast pass's nodes, for
// readers written once for both.
using proto::json::Node;
using Type = Value::Type;

inline Type type_of(const Value* v) noexcept { return v->type(); }
inline Type type_of(const Node* n) noexcept { return n->type; }

inline const Node* member(const Node* n, std::string_view key) noexcept {
  return (n != nullptr && n->type == Type::object) ? proto::json::Document::find(*n, key) : nullptr;
}
inline std::string_view text(const Node* n) noexcept {
  return (n != nullptr && n->type == Type::string) ? n->text() : std::string_view{};
}
inline bool is_text(const Node* n) noexcept { return n != nullptr && n->type == Type::string; }

inline std::uint64_t unsigned_or_zero(const Value* v) noexcept {
  return (v != nullptr && v->is_unsigned()) ? v->as_unsigned() : 0;
}
inline std::uint64_t unsigned_or_zero(const Node* n) noexcept {
  return (n != nullptr && n->type == Type::unsigned_int) ? n->as_unsigned() : 0;
}
inline bool is_true(const Value* v) noexcept { return v != nullptr && v->is_bool() && v->as_bool(); }
inline bool is_true(const Node* n) noexcept { return n != nullptr && n->type == Type::boolean && n->as_bool(); }

inline bool is_array(const Value* v) noexcept { return v != nullptr && v->is_array(); }
inline bool is_array(const Node* n) noexcept { return n != nullptr && n->type == Type::array; }
inline std::size_t element_count(const Value* v) noexcept { return is_array(v) ? v->as_array().size() : 0; }
inline std::size_t element_count(const Node* n) noexcept { return is_array(n) ? n->size : 0; }

// Calls `fn` with each element of an array (nothing for anything else).
template <class Fn>
void each_element(const Value* v, Fn&& fn) {
  if (!is_array(v)) return;
  for (const Value& e : v->as_array()) fn(&e);
}
template <class Fn>
void each_element(const Node* n, Fn&& fn) {
  if (!is_array(n)) return;
  const Node* e = n + 1;
  for (std::uint32_t i = 0; i < n->size; ++i, e = e->next()) fn(e);
}

// Wipes a fast-pass document when it goes out of scope.
struct WipeDocumentOnExit {
  proto::json::Document& doc;
  ~WipeDocumentOnExit() { doc.wipe(); }
};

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
