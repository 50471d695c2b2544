#include "zelk/vault/text.hpp"

#include <cstdint>
#include <cstring>

namespace zelk::vault::text {

char32_t next(std::string_view s, std::size_t& pos) noexcept {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
  if (s.size() - pos < len) {
    ++pos;
    return kInvalid;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return cp;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    if (!is_white_space(next(s, p))) break;
    begin = p;
  }
  // Walk forward and remember where the last non-blank character ended.
  std::size_t end = begin;
  for (std::size_t p = begin; p < s.size();) {
    const char32_t c = next(s, p);
    if (!is_white_space(c)) end = p;
  }
  return s.substr(begin, end - begin);
}

std::string_view take_chars(std::string_view s, std::size_t max_chars) noexcept {
  std::size_t p = 0;
  for (std::size_t n = 0; n < max_chars && p < s.size(); ++n) next(s, p);
  return s.substr(0, p);
}

std::string strip_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    const std::size_t at = p;
    if (!is_control(next(s, p))) out.append(s.substr(at, p - at));
  }
  return out;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t p = 0;
  const std::size_t n = s.size();
  while (p < n) {
    // Eight ASCII bytes at a time.
    while (p + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= n) break;
    if (static_cast<unsigned char>(s[p]) < 0x80) {
      ++p;
      continue;
    }
    if (next(s, p) == kInvalid) return false;
  }
  return true;
}

}  // namespace zelk::vault::text
