#include "zelk/ipc/home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::ipc {

std::filesystem::path zelk_home() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".zelk";
  }
  return std::filesystem::path("/tmp") / (".zelk-" + std::to_string(::getuid()));
}

std::filesystem::path socket_path() {
  if (const char* socket = std::getenv("ZELK_SOCKET"); socket != nullptr) {
    return std::filesystem::path(socket);
  }
  return zelk_home() / "zelk.sock";
}

namespace {

// Looks at the bytes from s[i]: returns {true, n} for a well-formed UTF-8
// sequence of n bytes, or {false, n} for the n bytes that one U+FFFD replaces
// (the longest start of a sequence that could still have been valid, at least
// one byte). Overlong forms, surrogates and code points above U+10FFFF are
// refused.
std::pair<bool, std::size_t> scan_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    return {true, 1};
  }
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    lo = b0 == 0xE0 ? 0xA0 : 0x80;
    hi = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    lo = b0 == 0xF0 ? 0x90 : 0x80;
    hi = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {false, 1};
  }
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      break;
    }
  }
  return {k == len, k};
}

}  // namespace

std::string path_display(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto [valid, n] = scan_utf8(raw, i);
    if (valid) {
      out.append(raw, i, n);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

}  // namespace zelk::ipc
