#pragma once
// Cheap forms of the text clean-ups the builder applies to every entry: most
// titles and labels hold no control character, and then need no copy.
#include <string>
#include <string_view>

#include "zelk/vault/text.hpp"

namespace zelk::import::detail {

// Whether `s` holds a character text::strip_controls removes: U+0000-U+001F,
// U+007F, or U+0080-U+009F (always the bytes C2 80..C2 9F; a C2 byte is never
// part of another character's sequence).
inline bool has_control(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

// `s` without control characters: `s` itself when it has none, else the
// stripped copy kept in `storage`.
inline std::string_view without_controls(std::string_view s, std::string& storage) {
  if (!has_control(s)) return s;
  storage = vault::text::strip_controls(s);
  return storage;
}

}  // namespace zelk::import::detail
