// UTF-8 decoding for the host's own text checks.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::browser_host::utf8 {

struct Decoded {
  char32_t cp;      // U+FFFD for an invalid sequence
  std::size_t len;  // bytes taken (1 for an invalid sequence)
  bool valid;
};

// `i` must be below s.size(); the first byte is read without a check.
inline Decoded decode(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b < 0x80) return {b, 1, true};
  // `min` is the smallest code point that needs this length. It rejects overlong forms: C0 80
  // yields 0, below 0x80.
  if ((b & 0xE0) == 0xC0) len = 2, min = 0x80;
  else if ((b & 0xF0) == 0xE0) len = 3, min = 0x800;
  else if ((b & 0xF8) == 0xF0) len = 4, min = 0x10000;
  else return {0xFFFD, 1, false};
  if (i + len > s.size()) return {0xFFFD, 1, false};
  // Keeps the payload bits of the first byte. For E2 82 AC the mask is 0x0F, and cp goes from 0x2
  // to 0x82 to 0x20AC.
  char32_t cp = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (c & 0x3F);
  }
  // Four bytes can hold values above 0x10FFFF, and three can hold surrogates, so both need their
  // own test.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, len, true};
}

inline bool valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

}  // namespace zelk::browser_host::utf8
