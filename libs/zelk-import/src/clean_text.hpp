#pragma once
// Cheap forms of the text clean-ups the builder applies to every entry: most
// titles and labels hold no control character, and then need no copy.
#include <string>
#include <string_view>

#include "zelk/vault/text.hpp"

namespace zelk::import::detail {

// Whether `s` holds a character text::strip_controls removes: U+0000-U+001F,
// U+007F, or U+0080-U+009F (always the bytes C2 80..C2 9F; a C2 byte is never
// part of another character's sequence); or an explicit direction embedding,
// override or isolate: U+202A-U+202E (E2 80 AA..AE), U+2066-U+2069 (E2 81
// A6..A9).
//
// Those are removed rather than shown: they are invisible, no title needs
// them to read right (the letters carry their own direction), and a title
// holding one can show reversed ("Invoice<RLO>fdp.exe" reads "Invoice
// exe.pdf") wherever it is shown, in this application and in every other
// program that reads the vault. The direction marks (U+200E, U+200F,
// U+061C) stay: they move punctuation next to them, never reorder letters.
inline bool has_control(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0x80) return true;
    if (c == 0xE2 && i + 2 < s.size()) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return true;
    }
  }
  return false;
}

// `s` without the characters has_control finds: `s` itself when it has
// none, else the stripped copy kept in `storage`.
inline std::string_view without_controls(std::string_view s, std::string& storage) {
  if (!has_control(s)) return s;
  const std::string plain = vault::text::strip_controls(s);
  storage.clear();
  storage.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) == 0xE2 && i + 2 < plain.size()) {
      const auto b1 = static_cast<unsigned char>(plain[i + 1]), b2 = static_cast<unsigned char>(plain[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
        i += 2;
        continue;
      }
    }
    storage.push_back(plain[i]);
  }
  return storage;
}

}  // namespace zelk::import::detail
