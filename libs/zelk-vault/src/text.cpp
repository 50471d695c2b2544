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

namespace {
bool ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

std::string_view trim(std::string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size()) {
    const auto c = static_cast<unsigned char>(s[b]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++b;
      continue;
    }
    std::size_t p = b;
    if (!is_white_space(next(s, p))) break;
    b = p;
  }
  std::size_t e = s.size();
  while (e > b) {
    const auto c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --e;
      continue;
    }
    // Step back to the lead byte of the last character; a sequence that does
    // not decode to exactly the bytes up to `e` is no white space.
    std::size_t start = e - 1;
    for (int k = 0; k < 3 && start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k) --start;
    std::size_t p = start;
    const char32_t cp = next(s, p);
    if (p != e || !is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view take_chars(std::string_view s, std::size_t max_chars) noexcept {
  if (s.size() <= max_chars) return s;  // never more characters than bytes
  std::size_t p = 0;
  for (std::size_t n = 0; n < max_chars && p < s.size(); ++n) {
    if (static_cast<unsigned char>(s[p]) < 0x80) ++p;
    else next(s, p);
  }
  return s.substr(0, p);
}

std::string strip_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t p = 0; p < s.size();) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c < 0x80) {
      if (c > 0x1F && c != 0x7F) out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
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
